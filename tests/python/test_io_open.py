"""open of vorlax_io: the arguments handed to builtins.open, and real files."""
import builtins
import os

import pytest

import vorlax_io


class Recording:
    """Stands in for builtins.open: records each call and returns a fresh object."""

    def __init__(self):
        self.calls = []

    def __call__(self, *args, **kwargs):
        result = object()
        self.calls.append((args, list(kwargs.items()), result))
        return result


@pytest.fixture
def recording(monkeypatch):
    stand_in = Recording()
    monkeypatch.setattr(builtins, "open", stand_in)
    return stand_in


def opener(path, flags):
    raise AssertionError("not called by the stand-in")


class Mode(str):
    pass


DEFAULTS = [("mode", "r"), ("buffering", -1), ("closefd", True)]


@pytest.mark.parametrize(
    "args, kwargs, passed",
    [
        (("x.txt",), {}, DEFAULTS),
        (("x.txt", "w"), {"encoding": "utf-8"}, [("mode", "w"), ("buffering", -1), ("closefd", True),
                                                  ("encoding", "utf-8")]),
        (("x.txt",), {"encoding": None, "errors": None, "newline": None, "opener": None}, DEFAULTS),
        ((3,), {"closefd": False}, [("mode", "r"), ("buffering", -1), ("closefd", False)]),
        (("x",), {"mode": "rb"}, [("mode", "rb"), ("buffering", -1), ("closefd", True)]),
        (("x",), {"buffering": True}, [("mode", "r"), ("buffering", 1), ("closefd", True)]),
        (("x", "a", 0, "latin-1", "strict", "", False, opener), {},
         [("mode", "a"), ("buffering", 0), ("closefd", False), ("encoding", "latin-1"), ("errors", "strict"),
          ("newline", ""), ("opener", opener)]),
        (("x",), {"opener": opener, "newline": "\r\n", "errors": "replace", "closefd": True, "encoding": "ascii",
                  "buffering": 8192, "mode": "zz"},
         [("mode", "zz"), ("buffering", 8192), ("closefd", True), ("encoding", "ascii"), ("errors", "replace"),
          ("newline", "\r\n"), ("opener", opener)]),
        ((), {"file": "k", "mode": Mode("w")}, [("mode", "w"), ("buffering", -1), ("closefd", True)]),
    ],
)
def test_keywords_passed_to_builtins_open(recording, args, kwargs, passed):
    result = vorlax_io.open(*args, **kwargs)
    [(call_args, call_kwargs, returned)] = recording.calls
    assert result is returned
    file = args[0] if args else kwargs["file"]
    assert call_args == (file,) and call_args[0] is file
    assert call_kwargs == passed
    assert [type(value) for _, value in call_kwargs[:3]] == [str, int, bool]


def test_errors_of_builtins_open_are_raised_unchanged(monkeypatch):
    error = LookupError("from open")

    def failing(*args, **kwargs):
        raise error

    monkeypatch.setattr(builtins, "open", failing)
    with pytest.raises(LookupError) as caught:
        vorlax_io.open("x")
    assert caught.value is error


def test_bad_arguments_open_nothing(recording):
    for kwargs in ({"closefd": 0}, {"buffering": 2**40}, {"mode": None}, {"newline": 5}):
        with pytest.raises((TypeError, OverflowError)):
            vorlax_io.open("x", **kwargs)
    assert recording.calls == []


def test_real_files(tmp_path):
    path = tmp_path / "f.txt"
    with vorlax_io.open(str(path), "w", encoding="utf-8") as file:
        file.write("caf\u00e9\n")
    with vorlax_io.open(path) as file:
        assert type(file).__name__ == "TextIOWrapper" and file.mode == "r"
        assert file.read() == "caf\u00e9\n"
    with vorlax_io.open(path, mode="rb") as file:
        assert file.read() == "caf\u00e9\n".encode()
    with vorlax_io.open(path, "a", newline="\r\n") as file:
        file.write("x\n")
    assert path.read_bytes().endswith(b"x\r\n")


def test_file_descriptors_pass_through(tmp_path):
    path = tmp_path / "fd.txt"
    path.write_text("fd\n")
    with builtins.open(path) as owner:
        with vorlax_io.open(owner.fileno(), closefd=False) as file:
            assert file.read() == "fd\n"
        assert not owner.closed
        owner.seek(0)
        assert owner.read() == "fd\n"


@pytest.mark.parametrize(
    "make_args, exception",
    [
        (lambda tmp: (tmp / "missing.txt",), FileNotFoundError),
        (lambda tmp: (tmp,), IsADirectoryError),
        (lambda tmp: (tmp / "f", "rw"), ValueError),
        (lambda tmp: (tmp / "f", "r", -1, "no-such-codec"), LookupError),
    ],
)
def test_errors_of_real_opens(tmp_path, make_args, exception):
    (tmp_path / "f").write_text("")
    args = make_args(tmp_path)
    with pytest.raises(exception) as ours:
        vorlax_io.open(*args)
    with pytest.raises(exception) as theirs:
        builtins.open(*args)
    assert str(ours.value) == str(theirs.value)


def test_it_can_stand_in_for_builtins_open(tmp_path, monkeypatch):
    # Put in place of the builtin, it finds itself there and opens through io.open (what
    # builtins.open was), so code that calls open() keeps working.
    import io
    monkeypatch.setattr(builtins, "open", vorlax_io.open)
    path = tmp_path / "f.txt"
    with open(path, "w", encoding="utf-8") as f:
        assert type(f) is io.TextIOWrapper
        f.write("through the stand-in\n")
    with vorlax_io.open(path) as f:
        assert f.read() == "through the stand-in\n"
    with pytest.raises(FileNotFoundError):
        open(tmp_path / "missing.txt")


def test_with_io_open_replaced_too_it_says_why_it_cannot_open(tmp_path, monkeypatch):
    import io
    monkeypatch.setattr(builtins, "open", vorlax_io.open)
    monkeypatch.setattr(io, "open", vorlax_io.open)
    with pytest.raises(RuntimeError, match="both are vorlax_io.open: nothing is left to open the file with"):
        vorlax_io.open(tmp_path / "f.txt", "w")
    assert not (tmp_path / "f.txt").exists()


def flags_opener(seen):
    def opener(path, flags):
        seen.append(flags)
        return os.open(path, flags)
    return opener


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("r",), {"errors": "replace"}),
        (("r",), {"errors": "surrogateescape", "newline": ""}),
        (("r",), {"newline": "\r"}),
        (("r",), {"encoding": "latin-1"}),
        (("rb", 0), {}),
        (("r", 0), {}),                          # unbuffered text: refused
        (("r",), {"newline": "x"}),              # refused
        (("rb",), {"encoding": "utf-8"}),        # refused
        (("rb",), {"errors": "strict"}),         # refused
        (("rb",), {"newline": ""}),              # refused
        (("r", 1), {"opener": "opener"}),
        (("a+",), {"closefd": False}),           # refused: a path with closefd=False
    ],
)
def test_each_argument_reaches_io_open_where_builtins_open_takes_it(tmp_path, args, kwargs):
    """With builtins.open the interpreter's own, each argument arrives as the same call to it gives:
    the same file (its mode, encoding, errors, newline handling and buffering) or the same error."""
    path = tmp_path / "f.bin"
    path.write_bytes(b"a\r\nb\rc\n\xff\n")

    def outcome(function):
        seen = []
        options = dict(kwargs, opener=flags_opener(seen)) if kwargs.get("opener") else kwargs
        try:
            with function(path, *args, **options) as file:
                shown = (type(file).__name__, file.mode, getattr(file, "encoding", None), getattr(file, "errors", None),
                         type(getattr(file, "raw", file)).__name__, file.read())
        except (ValueError, LookupError) as error:
            shown = (type(error), str(error))
        return shown, seen

    assert outcome(vorlax_io.open) == outcome(builtins.open)
