"""The module kit's CPython face, through modules built with vorlax_add_module(... PYTHON): the
example module greet (one body per function for both faces) and kit_words (tests/kit/kit_words.cpp),
whose bodies see the value words made from Python objects and answer through the kit's host."""
import inspect
import math
import os
import pathlib
import subprocess
import sys
import threading

import pytest

TESTS_BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build")) / "tests"
MODULE_DIR = pathlib.Path(os.environ.get("VORLAX_KIT_MODULE_DIR", TESTS_BUILD / "plugins"))
STUBS_DIR = pathlib.Path(os.environ.get("VORLAX_KIT_STUBS_DIR", TESTS_BUILD))
if str(MODULE_DIR) not in sys.path:
    sys.path.insert(0, str(MODULE_DIR))

import greet  # noqa: E402
import kit_words  # noqa: E402


def test_greet_module_definition():
    assert greet.__all__ == ["GREETING", "greet", "counter"]
    assert greet.__doc__ == ""
    assert greet.GREETING == "hello"
    assert greet.greet.__doc__ is None
    assert greet.greet.__self__ is greet and greet.greet.__module__ == "greet"
    assert str(inspect.signature(greet.greet)) == "(name, *, greeting='hello')"
    assert str(inspect.signature(greet.counter)) == "(start=0)"
    assert greet.__file__.endswith("greet.so")


@pytest.mark.parametrize("call, expected", [
    (lambda: greet.greet("Ada"), "hello, Ada!"),
    (lambda: greet.greet("Ada", greeting="good day"), "good day, Ada!"),
    (lambda: greet.greet(name="Zoë"), "hello, Zoë!"),
    (lambda: greet.greet(greeting="hi", name=""), "hi, !"),
])
def test_greet_one_body_under_cpython(call, expected):
    assert call() == expected


@pytest.mark.parametrize("call, error, text, notes", [
    (lambda: greet.greet(), TypeError, "greet() missing 1 required positional argument: 'name'", None),
    (lambda: greet.greet("a", "b"), TypeError, "greet() takes 1 positional arguments but 2 were given", None),
    (lambda: greet.greet("a", colour="red"), TypeError, "greet() got an unexpected keyword argument 'colour'", None),
    (lambda: greet.greet("a", name="b"), TypeError, "greet() got multiple values for argument 'name'", None),
    (lambda: greet.greet(5), TypeError, "'int' object is not an instance of 'str'", ["while processing 'name'"]),
    (lambda: greet.greet("a", greeting=None), TypeError, "'None' is not an instance of 'str'",
     ["while processing 'greeting'"]),
    (lambda: greet.counter(2**40), OverflowError, "out of range integral type conversion attempted",
     ["while processing 'start'"]),
])
def test_greet_argument_errors_use_cpython_texts(call, error, text, notes):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value) == text
    assert getattr(raised.value, "__notes__", None) == notes


def test_counter_handle_methods_and_attribute():
    counter = greet.counter(40)
    assert type(counter) is greet._counter and type(counter).__name__ == "counter"
    assert type(counter).__module__ == "greet"
    assert counter.add(2) == 42
    assert counter.add() == 43
    assert counter.add(step=-3) == 40
    assert counter.value == 40
    assert counter.reset() is None
    assert counter.value == 0
    assert str(inspect.signature(counter.add)) == "(step=1)"
    with pytest.raises(TypeError, match=r"add\(\) got an unexpected keyword argument 'by'"):
        counter.add(by=1)
    with pytest.raises(TypeError):
        greet._counter()
    other = greet.counter()
    assert other.value == 0 and counter.add(5) == 5 and other.value == 0


def test_counter_released_when_the_object_goes():
    """Each counter object gives its handle back when it is deallocated: the module's per-thread
    table then reuses the slot, so many short-lived counters keep working with fresh values."""
    for start in range(2000):
        counter = greet.counter(start)
        assert counter.add(1) == start + 1
        del counter
    assert greet.counter(7).value == 7


def test_integer_rules_and_ranges():
    assert kit_words.add(2**40, 5) == 2**40 + 5
    assert kit_words.add(True, True) == 2  # a bool is an int, as CPython's int() takes it
    for call, error, note in [
        (lambda: kit_words.add(2**70), OverflowError, "a"),
        (lambda: kit_words.add(1, 2**31), OverflowError, "b"),
        (lambda: kit_words.add("1"), TypeError, "a"),
    ]:
        with pytest.raises(error) as raised:
            call()
        assert raised.value.__notes__ == [f"while processing '{note}'"]


def test_numbers_and_a_required_keyword_only_parameter():
    assert kit_words.scale(2, factor=1.5) == 3.0
    assert str(inspect.signature(kit_words.scale)) == "(x, *, factor)"
    with pytest.raises(TypeError, match=r"^scale\(\) missing 1 required keyword-only argument: 'factor'$"):
        kit_words.scale(2)
    with pytest.raises(TypeError, match=r"^scale\(\) takes 1 positional arguments but 2 were given$"):
        kit_words.scale(2, 3)


def test_containers_are_read_under_a_reader_mark():
    assert kit_words.total([1, 2.5, True, 2**70]) == 1 + 2.5 + 1 + 2.0**70
    assert kit_words.size_of({1: 2, "a": 3}) == 2
    with pytest.raises(TypeError, match="^total\\(\\) got a str$"):
        kit_words.total([1, "x"])
    with pytest.raises(TypeError) as raised:
        kit_words.total((1, 2))
    assert str(raised.value) == "'tuple' object is not an instance of 'list'"


def test_two_kinds_of_handle():
    reader, writer = kit_words.reader("hello"), kit_words.writer()
    assert type(reader) is kit_words._reader and type(writer) is kit_words._writer
    assert reader.read() == "hello" and reader.length == 5
    assert writer.write("ab") == 2 and writer.write("c") == 3 and writer.text == "abc"
    assert not hasattr(reader, "write") and not hasattr(writer, "read")


def test_a_handle_of_a_kind_the_module_does_not_list_is_refused():
    with pytest.raises(RuntimeError, match=r"^stray\(\) answered a handle of a kind its module does not list$"):
        kit_words.stray()
    # the refused handle was given back: the next handle of the thread takes its number again
    reader = kit_words.reader("x")
    assert reader.read() == "x"


def test_docs_when_the_module_asks_for_them():
    assert kit_words.__doc__ == "A test module that uses every part of the vorlax module kit."
    assert kit_words.add.__doc__ == "Return a + b."
    assert kit_words.add.__text_signature__ == "(a, b=0)"
    assert kit_words._writer.write.__doc__ == "Append the text; return the length so far."


def test_a_finished_threads_handle_is_refused_on_a_later_thread_with_its_identifier():
    """Linux hands a thread identifier out again once its thread ends; the handle's owner token is
    never handed out again, so the handle of a finished thread never names a later thread's
    object, and giving it back there leaves that object alone."""
    made, idents = [], []

    def make():
        made.append(kit_words.writer())
        idents.append(threading.get_ident())

    thread = threading.Thread(target=make)
    thread.start()
    thread.join()
    outcome = []

    def use_on_another_thread():
        idents.append(threading.get_ident())
        own = kit_words.writer()  # handle 0 of this thread, the number the finished thread's had
        own.write("mine")
        try:
            made[0].write("x")
        except RuntimeError as error:
            outcome.append(str(error))
        made.pop()  # deallocated here: must not give this thread's handle 0 back
        outcome.append(own.write("!"))
        outcome.append(own.text)

    thread = threading.Thread(target=use_on_another_thread)
    thread.start()
    thread.join()
    assert outcome == ["a writer handle belongs to the thread that received it", 5, "mine!"]


def test_counter_belongs_to_its_thread():
    counter = greet.counter(1)
    errors = []

    def use():
        try:
            counter.add(1)
        except RuntimeError as error:
            errors.append(str(error))

    thread = threading.Thread(target=use)
    thread.start()
    thread.join()
    assert errors == ["a counter handle belongs to the thread that received it"]
    assert counter.value == 1


NAN = float("nan")
ROUND_TRIPS = [
    None, True, False, 0, -1, 2**46 - 1, -2**46, 2**46, -2**46 - 1, 2**63, -2**64, 3**200, -(7**90),
    1.5, -0.0, float("inf"), 1 + 2j, -0.5j, "", "héllo ✓", b"", b"\x00\xffab", (), (1, "a", (2.5,)),
    [], [1, [2, [3, None]]], {}, {"a": 1, 2: [3], None: {}, (1, "x"): 2**70, 1.5: 1j},
    set(), {1, "x", (1, 2), 2**80}, {"nested": [{"k": (1, 2)}, {3, 4}]},
]


@pytest.mark.parametrize("value", ROUND_TRIPS, ids=repr)
def test_values_round_trip_through_words(value):
    result = kit_words.echo(value)
    assert result == [value]
    assert type(result[0]) is type(value)


def test_special_round_trips():
    (nan,) = kit_words.echo(NAN)
    assert math.isnan(nan)
    assert kit_words.echo(frozenset({1, 2})) == [{1, 2}]
    assert kit_words.echo(True)[0] is True
    # keys that the language holds equal (1 and True) are one key, as in Python
    assert kit_words.echo({1: "a", True: "b"}) == [{1: "b"}]


class _LyingInt(int):
    """An int whose methods answer another number, or raise: a conversion must read the value."""

    def __abs__(self):
        raise ArithmeticError("__abs__ was asked")

    def __neg__(self):
        return 7

    def __index__(self):
        return 7

    def __int__(self):
        return 7


@pytest.mark.parametrize("number", [5, -5, 2**46, -2**46 - 1, 2**63, -2**63 - 1, 2**64 - 1, -2**64, 3**200, -(7**90)])
def test_an_int_subclass_converts_to_the_number_it_holds(number):
    (back,) = kit_words.echo(_LyingInt(number))
    assert back == number and type(back) is int
    assert kit_words.echo({_LyingInt(number): [_LyingInt(number)]}) == [{number: [number]}]
    assert kit_words.kind(_LyingInt(number)) == ("Int" if -2**46 <= number < 2**46 else "BigInt")


@pytest.mark.parametrize("value, kind", [
    (None, "Nil"), (True, "Bool"), (0, "Int"), (2**46 - 1, "Int"), (-2**46, "Int"), (2**46, "BigInt"),
    (-2**46 - 1, "BigInt"), (1.0, "Float"), (1j, "Extended"), ("s", "Str"), (b"b", "Bytes"), ((), "Tuple"),
    ([], "List"), ({}, "Dict"), (set(), "Set"), (frozenset(), "Set"),
])
def test_python_objects_become_the_expected_kinds(value, kind):
    assert kit_words.kind(value) == kind


@pytest.mark.parametrize("value, text", [
    (object(), "'object' object has no vorlax value"),
    ([1, object()], "'object' object has no vorlax value"),
    (bytearray(b"x"), "'bytearray' object has no vorlax value"),
    ({b"key": 1}, "'bytes' object is not a hashable vorlax value"),
    ({(1, b"k"): 1}, "'tuple' object is not a hashable vorlax value"),
])
def test_values_without_a_vorlax_form_raise_type_error(value, text):
    with pytest.raises(TypeError) as raised:
        kit_words.echo(value)
    assert str(raised.value) == text
    assert raised.value.__notes__ == ["while processing 'value'"]


def test_variadic_values_are_converted_too():
    assert kit_words.count() == 0
    assert kit_words.count(1, "a", [2]) == 3
    with pytest.raises(TypeError) as raised:
        kit_words.count(1, object())
    assert raised.value.__notes__ == ["while processing 'values'"]


@pytest.mark.parametrize("kind, error", [
    ("ValueError", ValueError), ("TypeError", TypeError), ("KeyError", KeyError), ("EOFError", EOFError),
    ("OverflowError", OverflowError), ("RuntimeError", RuntimeError), ("IOError", OSError),
])
def test_typed_errors_raise_their_class(kind, error):
    with pytest.raises(error) as raised:
        kit_words.fail(kind, "bad value")
    assert type(raised.value) is error
    assert raised.value.args == ("bad value",)


def test_a_composed_text_without_a_kind_is_a_runtime_error_whatever_it_says():
    # The message is never read to pick an exception: only a typed error names one.
    for text in ("plain words", "ValueError: looks typed", "OSError: no such thing (os error 2)"):
        with pytest.raises(RuntimeError) as raised:
            kit_words.fail_text(text)
        assert type(raised.value) is RuntimeError and str(raised.value) == text


@pytest.mark.parametrize("code, filename, kind, error", [
    (2, "missing.txt", "OSError", FileNotFoundError),    # OSError picks the subclass of its errno
    (13, "secret", "OSError", PermissionError),
    (21, "a-folder", "OSError", IsADirectoryError),
    (5, "", "OSError", OSError),
    (13, "named", "FileNotFoundError", FileNotFoundError),  # a kind given is the class raised
])
def test_system_errors_carry_errno_description_and_file_name(code, filename, kind, error):
    with pytest.raises(OSError) as raised:
        kit_words.fail_os(code, filename, kind=kind)
    assert type(raised.value) is error
    assert raised.value.errno == code
    assert raised.value.strerror == os.strerror(code)
    assert raised.value.filename == (filename or None)


@pytest.mark.parametrize("text", [
    "reading the index",
    "a: b",
    os.strerror(13),                                   # the text may hold the errno's description,
    f"{os.strerror(13)} (os error 13)",                # or all of the message's system error part,
    f"'{os.strerror(13)} (os error 13): 'f.txt''",     # with the file name's quotes around it
])
@pytest.mark.parametrize("filename", ["f.txt", ""])
def test_a_system_errors_note_is_what_was_being_done(text, filename):
    with pytest.raises(PermissionError) as raised:
        kit_words.fail_os(13, filename, text=text)
    assert raised.value.__notes__ == [text]
    assert (raised.value.errno, raised.value.strerror, raised.value.filename) == (13, os.strerror(13), filename or None)


def test_a_system_error_without_a_text_has_no_note():
    with pytest.raises(PermissionError) as raised:
        kit_words.fail_os(13, "f.txt")
    assert not hasattr(raised.value, "__notes__")


def test_dicts_a_body_makes_through_the_host():
    assert kit_words.dict_of("a", 1) == {"a": 1}
    assert kit_words.dict_of((1, "b"), [2**70]) == {(1, "b"): [2**70]}
    # A key that cannot be one makes nil, everything given released, as the host library's
    # make_dict answers a plug-in under the VM: the body answers None in both faces.
    assert kit_words.dict_of([1], 2) is None
    assert kit_words.dict_of(None, 0) == {None: 0}


def test_exit_result_raises_system_exit():
    with pytest.raises(SystemExit) as raised:
        kit_words.leave(3)
    assert raised.value.code == 3


def test_deep_nesting_raises_recursion_error_not_a_crash():
    value = []
    for _ in range(100000):
        value = [value]
    with pytest.raises(RecursionError):
        kit_words.echo(value)


def test_generated_stubs_pass_stubtest(tmp_path):
    environment = dict(os.environ, MYPYPATH=str(STUBS_DIR), PYTHONPATH=str(MODULE_DIR))
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", "--mypy-config-file", os.devnull,
                             "greet", "kit_words"], cwd=tmp_path, env=environment, capture_output=True,
                            text=True, timeout=600)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 2 modules" in result.stdout
