"""print, write, writeln and eprint of vorlax_io, with CPython's own print as the oracle."""
import builtins
import decimal
import enum
import fractions
import io
import math
import os
import random
import struct
import subprocess
import sys

import pytest

import vorlax_io
from support import Recorder


@pytest.fixture
def standard_streams(monkeypatch):
    """Installs recording sys.stdout and sys.stderr when called. Tests call it in their body:
    pytest's output capture puts its own sys.stdout back between setup and the test call."""

    def install():
        streams = Recorder(), Recorder()
        monkeypatch.setattr(sys, "stdout", streams[0])
        monkeypatch.setattr(sys, "stderr", streams[1])
        return streams

    return install


@pytest.mark.parametrize(
    "call, calls",
    [
        (lambda: vorlax_io.print(), [("write", "\n")]),
        (lambda: vorlax_io.write(), [("write", ""), ("flush",)]),
        (lambda: vorlax_io.writeln(), [("write", "\n"), ("flush",)]),
        (lambda: vorlax_io.print(1, "a", None), [("write", "1 a None\n")]),
        (lambda: vorlax_io.write(1, 2), [("write", "12"), ("flush",)]),
        (lambda: vorlax_io.writeln(1, 2), [("write", "12\n"), ("flush",)]),
        (lambda: vorlax_io.print(1, 2, sep="-", end="!"), [("write", "1-2!")]),
        (lambda: vorlax_io.print("x", file=None), [("write", "x\n")]),
        (lambda: vorlax_io.print("x", flush=True), [("write", "x\n"), ("flush",)]),
        (lambda: vorlax_io.write("x", flush=False), [("write", "x")]),
        (lambda: vorlax_io.print("a\ud800b"), [("write", "a\ufffd\ufffd\ufffdb\n")]),
    ],
)
def test_defaults_and_options_through_sys_stdout(standard_streams, call, calls):
    stdout, stderr = standard_streams()
    assert call() is None
    assert stdout.calls == calls
    assert stderr.calls == []


def test_eprint_goes_to_sys_stderr(standard_streams):
    stdout, stderr = standard_streams()
    vorlax_io.eprint()
    vorlax_io.eprint("x", 1, sep=", ", end=".")
    assert stderr.calls == [("write", "\n"), ("flush",), ("write", "x, 1."), ("flush",)]
    assert stdout.calls == []


def test_the_destination_is_looked_up_on_every_call(monkeypatch):
    first, second = Recorder(), Recorder()
    monkeypatch.setattr(sys, "stdout", first)
    vorlax_io.print("one")
    monkeypatch.setattr(sys, "stdout", second)
    vorlax_io.print("two")
    assert first.calls == [("write", "one\n")] and second.calls == [("write", "two\n")]


def test_file_argument_replaces_sys_stdout(standard_streams):
    stdout, _ = standard_streams()
    stream = Recorder()
    vorlax_io.print("x", file=stream)
    vorlax_io.write("y", file=stream)
    vorlax_io.writeln("z", file=stream, flush=False)
    assert stream.calls == [("write", "x\n"), ("write", "y"), ("flush",), ("write", "z\n")]
    assert stdout.calls == []


class WriteOnly:
    def __init__(self):
        self.texts = []

    def write(self, text):
        self.texts.append(text)


def test_stream_without_flush_is_written_then_fails():
    stream = WriteOnly()
    vorlax_io.print("x", file=stream)
    with pytest.raises(AttributeError):
        vorlax_io.print("y", file=stream, flush=True)
    assert stream.texts == ["x\n", "y\n"]


def test_missing_or_none_stdout_raises_attribute_error(monkeypatch):
    monkeypatch.setattr(sys, "stdout", None)
    with pytest.raises(AttributeError):
        vorlax_io.print("x")
    monkeypatch.delattr(sys, "stdout")
    with pytest.raises(AttributeError):
        vorlax_io.writeln("x")
    monkeypatch.delattr(sys, "stderr")
    with pytest.raises(AttributeError):
        vorlax_io.eprint("x")


class Failing:
    def __init__(self, failing):
        self.failing = failing
        self.calls = []

    def write(self, text):
        self.calls.append(("write", text))
        if self.failing == "write":
            raise OSError("disk full")

    def flush(self):
        self.calls.append(("flush",))
        if self.failing == "flush":
            raise ValueError("closed")


def test_stream_errors_are_raised_unchanged():
    stream = Failing("write")
    with pytest.raises(OSError, match="disk full"):
        vorlax_io.write("a", "b", file=stream)
    assert stream.calls == [("write", "ab")]  # flush is not attempted after a failed write

    stream = Failing("flush")
    with pytest.raises(ValueError, match="closed"):
        vorlax_io.writeln("a", file=stream)
    assert stream.calls == [("write", "a\n"), ("flush",)]


def test_argument_errors_come_before_any_output(standard_streams):
    stdout, _ = standard_streams()
    with pytest.raises(TypeError):
        vorlax_io.print("x", end=1)
    assert stdout.calls == []


class StrFails:
    def __init__(self):
        self.str_calls = 0

    def __str__(self):
        self.str_calls += 1
        raise ValueError("no str")

    def __repr__(self):
        return "<StrFails>"


class BothFail:
    def __str__(self):
        raise ValueError("no str")

    def __repr__(self):
        raise KeyError("no repr")


def test_values_that_cannot_be_shown(monkeypatch):
    unraisable = []
    # Keep the fields, not the hook's argument: that record is not tracked by the garbage
    # collector, so holding it would keep a reference cycle through the traceback alive.
    monkeypatch.setattr(sys, "unraisablehook", lambda args: unraisable.append((args.exc_value, args.object)))
    stream = Recorder()
    shown, value = StrFails(), BothFail()
    vorlax_io.print("a", shown, value, "b", file=stream)
    assert stream.calls == [("write", "a <StrFails> <unprintable BothFail object> b\n")]
    assert shown.str_calls == 1
    assert len(unraisable) == 1
    [(error, shown_object)] = unraisable
    assert isinstance(error, KeyError) and error.args == ("no repr",) and shown_object is value


class Raises:
    """A value whose __str__ raises `on_str`, and whose __repr__ raises `on_repr` (or answers)."""

    def __init__(self, on_str, on_repr=None):
        self.on_str, self.on_repr = on_str, on_repr

    def __str__(self):
        raise self.on_str

    def __repr__(self):
        if self.on_repr is not None:
            raise self.on_repr
        return "<Raises>"


@pytest.mark.parametrize("kind", [KeyboardInterrupt, SystemExit, GeneratorExit])
@pytest.mark.parametrize("where", ["str", "repr"])
def test_an_interrupt_in_a_values_text_goes_on_and_nothing_is_written(kind, where, monkeypatch):
    # Only an Exception falls back (to repr, then to the placeholder); a BaseException that is not
    # one, such as Ctrl-C or an exit, leaves the call as the builtin print lets it.
    raised = kind("stop")
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda args: unraisable.append(args.exc_value))
    value = Raises(raised) if where == "str" else Raises(ValueError("no str"), raised)
    stream = Recorder()
    with pytest.raises(type(raised)) as caught:
        vorlax_io.print("a", value, file=stream)
    assert caught.value is raised
    assert stream.calls == [] and unraisable == []
    if where == "str":
        with pytest.raises(type(raised)):
            print("a", value, file=io.StringIO())  # the builtin lets it through too


def test_values_whose_text_has_lone_surrogates():
    class Surrogates:
        def __str__(self):
            return "\udcff-\U0001f600"

    stream = Recorder()
    vorlax_io.print(Surrogates(), "\ud800\udc00", file=stream)
    assert stream.calls == [("write", "\ufffd\ufffd\ufffd-\U0001f600 \ufffd\ufffd\ufffd\ufffd\ufffd\ufffd\n")]


class Custom:
    def __str__(self):
        return "custom \u00e9"


class ReprOnly:
    def __repr__(self):
        return "ReprOnly()"


class Text(str):
    def __str__(self):
        return "shown"


VALUES = [
    (), (0,), (-1, 1, 2**100, -(2**70)), (1.5, -0.0, float("inf"), float("nan"), 1e300, 1 / 3),
    (True, False, None), ("",), ("", ""), ("a", "b", "c"), ("caf\u00e9", "\u4e2d\u6587", "\U0001f600"),
    ("line\nbreak", "tab\t", "nul\x00"), (b"bytes", bytearray(b"x")), ([1, "a"], {"k": (1, 2)}, {3}, frozenset()),
    (1 + 2j, decimal.Decimal("1.10"), fractions.Fraction(1, 3)), (Custom(), ReprOnly(), Text("text")),
    (range(3), type, len, ...), (object,),
]
SEPARATORS = [None, "", " ", ", ", "\n", "\u00e9\U0001f600", "--"]
ENDS = [None, "", "\n", "!\n", "\r\n", "\u2603"]


def captured(function, values, sep, end, stream):
    options = {}
    if sep is not None:
        options["sep"] = sep
    if end is not None:
        options["end"] = end
    function(*values, file=stream, **options)


def assert_prints_as_builtin_print(values):
    """print writes what builtin print writes, with every separator and end of the tables."""
    for sep in SEPARATORS:
        for end in ENDS:
            ours, theirs = io.StringIO(), io.StringIO()
            captured(vorlax_io.print, values, sep, end, ours)
            captured(builtins.print, values, sep, end, theirs)
            assert ours.getvalue() == theirs.getvalue(), (sep, end)


@pytest.mark.parametrize("values", VALUES, ids=lambda values: repr(values)[:40])
def test_print_writes_what_builtin_print_writes(values):
    assert_prints_as_builtin_print(values)


def number_values():
    """Floats and ints around every edge of how their text is made, and many at random."""
    rng = random.Random(20240917)
    floats = [0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, 5e-324, -5e-324, 2.2250738585072014e-308,
              1.7976931348623157e308, 0.1, -0.1, 1 / 3, 2.5, -2.5, 0.375, 100.0, -100.0, 1e15, 1e16, 1e17,
              9999999999999998.0, 2.0**53, 2.0**53 + 2, 123456789012345678.0, 1e-4, 1.5e-4, 0.00012345, 1e-5, 1e22,
              1e23, 1e100, 1e-100, 2.0**-22, 2.0**-23, 4503599627370495.5, 4503599627370497.0, 1.0000000000000002,
              0.30000000000000004]
    for exponent in range(-1074, 1024):  # powers of two and their neighbours: the uneven gaps
        power = 2.0**exponent
        floats += [power, math.nextafter(power, 0), math.nextafter(power, math.inf)]
    for _ in range(3000):
        floats.append(struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0])
        floats.append(rng.getrandbits(rng.randrange(1, 54)) / 2**rng.randrange(0, 30))  # few binary places
        floats.append(rng.getrandbits(rng.randrange(1, 54)) * 10.0**rng.randrange(-25, 25))
    ints = [0, 1, -1, 2**30 - 1, 2**30, -(2**30) + 1, -(2**30), 2**62, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1,
            2**64, 10**19, -(10**19), 10**30, -(10**30)]
    ints += [rng.getrandbits(rng.randrange(1, 80)) * rng.choice((1, -1)) for _ in range(3000)]
    return floats + ints


def test_numbers_print_as_builtin_print_shows_them():
    values = number_values()
    ours, theirs = io.StringIO(), io.StringIO()
    start, size = 0, 1
    while start < len(values):  # every count of values from 1 to 12 in one call
        chunk = values[start:start + size]
        vorlax_io.print(*chunk, file=ours)
        builtins.print(*chunk, file=theirs)
        start, size = start + size, size % 12 + 1
    assert ours.getvalue().splitlines() == theirs.getvalue().splitlines()


class Colour(enum.IntEnum):
    RED = 1


class ShownInt(int):
    def __str__(self):
        return "shown int"


class ShownFloat(float):
    def __repr__(self):
        return "shown float"


class LongText(str):
    pass


@pytest.mark.parametrize("values", [
    (True, False, Colour.RED, ShownInt(5), ShownFloat(2.5), LongText("sub")),
    (1, 2.5, "\U0001f600"), ("\u00e9", -3, "\u4e2d", 0.5), (7, "caf\u00e9"), ("\u4e2d", "\U0001f600", 1e300),
    tuple(range(20)), tuple(x / 4 for x in range(-10, 10)) + ("\U0001f600",),
    ("",), ("only",), (LongText("sub"),), (12345, "abc", 2.5),
], ids=lambda values: repr(values)[:40])
def test_mixed_values_print_as_builtin_print_shows_them(values):
    assert_prints_as_builtin_print(values)


def test_lone_surrogates_beside_numbers_and_wide_text():
    stream = Recorder()
    vorlax_io.print(1, "a\ud800", 2.5, "\U0001f600", sep="\u00e9", end="!", file=stream)
    vorlax_io.print("\udfff", *range(9), file=stream)  # more values than fit the call's own array
    assert stream.calls == [("write", "1\u00e9a\ufffd\ufffd\ufffd\u00e92.5\u00e9\U0001f600!"),
                            ("write", "\ufffd\ufffd\ufffd 0 1 2 3 4 5 6 7 8\n")]


def test_print_matches_builtin_print_on_a_text_file(tmp_path):
    for name, function in (("ours", vorlax_io.print), ("theirs", builtins.print)):
        with open(tmp_path / name, "w", encoding="utf-8", newline="") as stream:
            for values in VALUES:
                for sep in SEPARATORS:
                    captured(function, values, sep, "\n", stream)
    assert (tmp_path / "ours").read_bytes() == (tmp_path / "theirs").read_bytes()


@pytest.mark.parametrize("function, sep, end", [(vorlax_io.write, "", ""), (vorlax_io.writeln, "", "\n"),
                                                (vorlax_io.eprint, " ", "\n")])
def test_other_output_functions_follow_their_defaults(monkeypatch, function, sep, end):
    for values in VALUES:
        ours, theirs = io.StringIO(), io.StringIO()
        monkeypatch.setattr(sys, "stderr", ours)
        if function is vorlax_io.eprint:
            function(*values)
        else:
            function(*values, file=ours)
        builtins.print(*values, sep=sep, end=end, file=theirs)
        assert ours.getvalue() == theirs.getvalue()


# A process with a cap on its address space: big texts, exhausted memory.
MEMORY_CHILD = r"""
import resource, sys
sys.path.insert(0, sys.argv[1])
import vorlax_io

class Sink:
    def write(self, text):
        self.length = len(text)

text = "x" * 150_000_000
limit = int(sys.argv[2])
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
sink = Sink()
vorlax_io.print(text, file=sink)          # one copy of the text fits beside the text itself
assert sink.length == len(text) + 1
try:
    vorlax_io.print(text, text, text, file=sink)  # three copies do not
except MemoryError:
    print("MemoryError")
else:
    print("no error")
"""


@pytest.mark.skipif(os.environ.get("VORLAX_SANITIZED") == "1",
                    reason="the sanitizer's shadow memory does not fit under an address-space cap")
def test_exhausted_memory_is_a_memory_error_and_a_print_keeps_near_one_copy(lib_dir):
    import resource
    # The address space in use before the text is made, plus the text and 2.5 more of its size.
    base = int(subprocess.run([sys.executable, "-c", "import resource, sys; sys.path.insert(0, sys.argv[1]); "
                               "import vorlax_io; print(open('/proc/self/statm').read().split()[0])", str(lib_dir)],
                              capture_output=True, text=True, check=True, timeout=60).stdout) * resource.getpagesize()
    limit = base + int(150_000_000 * 2.5)
    child = subprocess.run([sys.executable, "-c", MEMORY_CHILD, str(lib_dir), str(limit)],
                           capture_output=True, text=True, timeout=120)
    assert child.returncode == 0, child.stderr
    assert child.stdout == "MemoryError\n"
