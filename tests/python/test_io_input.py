"""input of vorlax_io: prompt, one line of sys.stdin, line endings, end of input."""
import io
import sys

import pytest

import vorlax_io


class Lines:
    """A stdin whose readline returns the given results in turn, recording calls in `log`."""

    def __init__(self, log, *lines):
        self.log = log
        self.lines = list(lines)

    def readline(self):
        self.log.append(("readline",))
        return self.lines.pop(0)


class Console:
    def __init__(self, log):
        self.log = log

    def write(self, text):
        self.log.append(("write", text))

    def flush(self):
        self.log.append(("flush",))


@pytest.fixture
def console(monkeypatch):
    """Installs a recording sys.stdout and a sys.stdin serving `lines` when called; returns the
    shared call log. Tests call it in their body: pytest's output capture puts its own sys.stdout
    back between setup and the test call."""

    def install(*lines):
        log = []
        monkeypatch.setattr(sys, "stdout", Console(log))
        monkeypatch.setattr(sys, "stdin", Lines(log, *lines))
        return log

    return install


@pytest.mark.parametrize(
    "line, result",
    [
        ("abc\n", "abc"),
        ("abc\r\n", "abc"),
        ("abc\r", "abc"),
        ("abc\r\r\n", "abc\r"),
        ("abc\n\n", "abc\n"),
        ("abc\n\r", "abc\n"),
        ("\n", ""),
        ("\r\n", ""),
        ("abc", "abc"),
        ("caf\u00e9 \U0001f600\n", "caf\u00e9 \U0001f600"),
    ],
)
def test_line_endings(console, line, result):
    log = console(line)
    assert vorlax_io.input() == result
    assert log == [("readline",)]  # an empty prompt does not touch stdout


def test_prompt_is_written_and_flushed_before_reading(console):
    log = console("x\n", "y\n")
    assert vorlax_io.input("> ") == "x"
    assert vorlax_io.input(prompt="\u00e9: ") == "y"
    assert log == [("write", "> "), ("flush",), ("readline",), ("write", "\u00e9: "), ("flush",), ("readline",)]


def test_empty_prompt_works_without_stdout(monkeypatch):
    monkeypatch.setattr(sys, "stdout", None)
    monkeypatch.setattr(sys, "stdin", io.StringIO("abc\n"))
    assert vorlax_io.input("") == "abc"
    with pytest.raises(AttributeError):
        vorlax_io.input("> ")


def test_end_of_input(monkeypatch):
    monkeypatch.setattr(sys, "stdin", io.StringIO("first\nabc"))
    assert vorlax_io.input() == "first"
    assert vorlax_io.input() == "abc"
    with pytest.raises(EOFError) as caught:
        vorlax_io.input()
    assert caught.value.args == ("end of input",)


@pytest.mark.parametrize(
    "line, exception, message",
    [
        (b"abc\n", TypeError, "'bytes' object is not an instance of 'str'"),
        (None, TypeError, "'None' is not an instance of 'str'"),
        ("a\ud800\n", UnicodeEncodeError, None),
    ],
)
def test_bad_lines(console, line, exception, message):
    console(line)
    with pytest.raises(exception) as caught:
        vorlax_io.input()
    if message is not None:
        assert str(caught.value) == message
    assert getattr(caught.value, "__notes__", None) is None


def test_stream_errors_are_raised_unchanged(monkeypatch):
    class Broken:
        def readline(self):
            raise OSError("gone")

    monkeypatch.setattr(sys, "stdin", Broken())
    with pytest.raises(OSError, match="gone"):
        vorlax_io.input()
    monkeypatch.delattr(sys, "stdin")
    with pytest.raises(AttributeError):
        vorlax_io.input()
