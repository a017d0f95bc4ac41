"""vorlax_io as CPython imports it: attributes, function objects, and the shared argument rules."""
import importlib.util
import inspect
import io

import numpy
import pytest

import declared
import vorlax_io
from support import Recorder

# The text signatures of the functions, as inspect shows them; the functions and their order come
# from the declarations.
SIGNATURES = {
    "print": "(*values, sep=' ', end='\\n', file=None, flush=False)",
    "write": "(*values, sep='', end='', file=None, flush=True)",
    "writeln": "(*values, sep='', end='\\n', file=None, flush=True)",
    "eprint": "(*values, sep=' ', end='\\n', flush=True)",
    "input": "(prompt='')",
    "open": "(file, mode='r', buffering=Ellipsis, encoding=None, errors=None, newline=None, closefd=True, opener=None)",
}
FUNCTIONS = declared.function_names("vorlax_io")


def test_module_attributes_in_order():
    assert vorlax_io.__all__ == ["PROTOCOL", "VERSION", *FUNCTIONS]
    assert set(SIGNATURES) <= set(FUNCTIONS), "a function of the module is no longer declared"
    assert list(vars(vorlax_io))[-len(vorlax_io.__all__):] == vorlax_io.__all__
    assert vorlax_io.__doc__ == ""
    assert vorlax_io.VERSION == "0.1.0"
    protocol = vorlax_io.PROTOCOL
    assert len(protocol) == 4 and protocol.isascii() and protocol.isalpha() and protocol.islower()


@pytest.mark.parametrize("name", FUNCTIONS)
def test_function_objects(name):
    function = getattr(vorlax_io, name)
    assert type(function) is type(len)
    assert function.__name__ == name
    assert function.__module__ == "vorlax_io"
    assert function.__self__ is vorlax_io
    assert function.__doc__ is None
    signature = inspect.signature(function)
    if name in SIGNATURES:
        assert str(signature) == SIGNATURES[name]
    shown = [(p.name, p.kind.name.lower(), p.default is inspect.Parameter.empty and p.kind.name != "VAR_POSITIONAL")
             for p in signature.parameters.values()]
    assert shown == declared.parameters("vorlax_io", name)


def test_each_execution_builds_its_own_attributes():
    found = importlib.util.find_spec("vorlax_io")
    second = importlib.util.module_from_spec(found)
    found.loader.exec_module(second)
    assert second is not vorlax_io
    assert second.__all__ == vorlax_io.__all__ and second.__all__ is not vorlax_io.__all__
    assert second.print is not vorlax_io.print and second.print.__self__ is second


def executed(prepare):
    """A fresh module object of the library, prepared by `prepare` before its execution step."""
    found = importlib.util.find_spec("vorlax_io")
    module = importlib.util.module_from_spec(found)
    prepare(module)
    found.loader.exec_module(module)
    return module


def test_execution_keeps_an_existing_all_list():
    def prepare(module):
        module.__all__ = ["earlier"]

    assert executed(prepare).__all__ == ["earlier", "PROTOCOL", "VERSION", *FUNCTIONS]


def test_execution_fails_on_a_bad_all():
    def not_a_list(module):
        module.__all__ = ("earlier",)

    with pytest.raises(TypeError, match="^'tuple' object is not an instance of 'list'$"):
        executed(not_a_list)

    def failing_lookup(module):
        def module_getattr(name):
            raise LookupError(name)

        module.__getattr__ = module_getattr

    with pytest.raises(LookupError, match="__all__"):
        executed(failing_lookup)


def raises(call, exception, message, notes=None):
    with pytest.raises(exception) as caught:
        call()
    assert str(caught.value) == message
    assert getattr(caught.value, "__notes__", None) == notes
    return caught.value


def sink():
    return io.StringIO()


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vorlax_io.print(file=sink(), stream=1), "print() got an unexpected keyword argument 'stream'"),
        (lambda: vorlax_io.write(values=1), "write() got an unexpected keyword argument 'values'"),
        (lambda: vorlax_io.eprint(file=sink()), "eprint() got an unexpected keyword argument 'file'"),
        (lambda: vorlax_io.input("a", "b"), "input() takes from 0 to 1 positional arguments but 2 were given"),
        (lambda: vorlax_io.open(), "open() missing 1 required positional argument: 'file'"),
        (lambda: vorlax_io.open(mode="r"), "open() missing 1 required positional argument: 'file'"),
        (lambda: vorlax_io.open(*range(9)), "open() takes from 1 to 8 positional arguments but 9 were given"),
        (lambda: vorlax_io.open("x", "r", mode="w"), "open() got multiple values for argument 'mode'"),
        (lambda: vorlax_io.open("x", file="y"), "open() got multiple values for argument 'file'"),
        (lambda: vorlax_io.input(prompt="a", other=1), "input() got an unexpected keyword argument 'other'"),
    ],
)
def test_argument_matching_errors(call, message):
    raises(call, TypeError, message)


def test_unexpected_keyword_with_non_ascii_name():
    raises(lambda: vorlax_io.input(**{"pr\u00f6mpt": "x"}), TypeError,
           "input() got an unexpected keyword argument 'pr\u00f6mpt'")


class BoolLikeWithoutTruth:
    """Passes for numpy's boolean type by name and module, but has no truth slot."""


BoolLikeWithoutTruth.__name__ = BoolLikeWithoutTruth.__qualname__ = "bool_"
BoolLikeWithoutTruth.__module__ = "numpy"


class NotNumpyBool:
    def __bool__(self):
        return True


NotNumpyBool.__name__ = NotNumpyBool.__qualname__ = "bool_"


@pytest.mark.parametrize(
    "call, exception, message, name",
    [
        (lambda: vorlax_io.print(1, sep=5, file=sink()), TypeError, "'int' object is not an instance of 'str'", "sep"),
        (lambda: vorlax_io.print(end=None, file=sink()), TypeError, "'None' is not an instance of 'str'", "end"),
        (lambda: vorlax_io.print(flush=1, file=sink()), TypeError, "'int' object is not an instance of 'bool'", "flush"),
        (lambda: vorlax_io.print(flush=None, file=sink()), TypeError, "'None' is not an instance of 'bool'", "flush"),
        (lambda: vorlax_io.write(flush=NotNumpyBool(), file=sink()), TypeError,
         "'bool_' object is not an instance of 'bool'", "flush"),
        (lambda: vorlax_io.writeln(flush=BoolLikeWithoutTruth(), file=sink()), TypeError,
         "object of type 'bool_' does not define a '__bool__' conversion", "flush"),
        (lambda: vorlax_io.eprint(sep=b" "), TypeError, "'bytes' object is not an instance of 'str'", "sep"),
        (lambda: vorlax_io.input(None), TypeError, "'None' is not an instance of 'str'", "prompt"),
        (lambda: vorlax_io.open("x", closefd=0), TypeError, "'int' object is not an instance of 'bool'", "closefd"),
        (lambda: vorlax_io.open("x", mode=None), TypeError, "'None' is not an instance of 'str'", "mode"),
        (lambda: vorlax_io.open("x", encoding=1), TypeError, "'int' object is not an instance of 'str'", "encoding"),
        (lambda: vorlax_io.open("x", buffering="1"), TypeError, "'str' object cannot be interpreted as an integer",
         "buffering"),
        (lambda: vorlax_io.open("x", buffering=2**40), OverflowError, "out of range integral type conversion attempted",
         "buffering"),
        (lambda: vorlax_io.open("x", buffering=2**31), OverflowError, "out of range integral type conversion attempted",
         "buffering"),
        (lambda: vorlax_io.open("x", buffering=-2**31 - 1), OverflowError,
         "out of range integral type conversion attempted", "buffering"),
        (lambda: vorlax_io.open("x", buffering=2**70), OverflowError, "Python int too large to convert to C long",
         "buffering"),
        (lambda: vorlax_io.print(sep="a\ud800", file=sink()), UnicodeEncodeError,
         "'utf-8' codec can't encode character '\\ud800' in position 1: surrogates not allowed", "sep"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(call, exception, message, name):
    raises(call, exception, message, [f"while processing '{name}'"])


def test_the_first_bad_parameter_in_order_is_reported(monkeypatch):
    monkeypatch.setattr("builtins.open", lambda *a, **k: pytest.fail("builtins.open must not be called"))
    raises(lambda: vorlax_io.open("x", closefd=0, mode=1, buffering="b"), TypeError,
           "'int' object is not an instance of 'str'", ["while processing 'mode'"])


class NoteRefused(Exception):
    def add_note(self, note):
        raise RuntimeError("no notes here")


class RaisingTruth:
    def __bool__(self):
        raise NoteRefused("truth failed")


RaisingTruth.__name__ = RaisingTruth.__qualname__ = "bool"
RaisingTruth.__module__ = "numpy"


def test_a_failing_add_note_leaves_the_conversion_error_unchanged():
    error = raises(lambda: vorlax_io.print(flush=RaisingTruth(), file=sink()), NoteRefused, "truth failed")
    assert error.__context__ is None


@pytest.mark.parametrize("flag, flushed", [(numpy.bool_(True), True), (numpy.bool_(False), False),
                                           (numpy.True_, True), (True, True), (False, False)])
def test_flags_accept_bools_and_numpy_booleans(flag, flushed):
    stream = Recorder()
    vorlax_io.print("x", file=stream, flush=flag)
    assert stream.calls == [("write", "x\n")] + ([("flush",)] if flushed else [])


class Text(str):
    pass


class Index:
    def __index__(self):
        return 7


def test_text_subclasses_and_index_objects_are_accepted(monkeypatch):
    stream = Recorder()
    vorlax_io.print("a", "b", sep=Text("-"), end=Text("!"), file=stream)
    assert stream.calls == [("write", "a-b!")]

    seen = []
    monkeypatch.setattr("builtins.open", lambda file, **options: seen.append(options))
    for buffering in (Index(), 2**31 - 1, -2**31):
        vorlax_io.open("x", buffering=buffering)
    assert [options["buffering"] for options in seen] == [7, 2**31 - 1, -2**31]
