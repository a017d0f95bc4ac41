"""How vorlax_io's output functions (and input) find `sys` on every call.

A call imports `sys` the way the interpreter's import statement does, through the `__import__` of
the caller's builtins. When that is the interpreter's own `__import__` and `sys` is already in
sys.modules, the functions take a short road that gives the same result, and in the main
interpreter the next call answers what the last one found while nothing it was found with has
changed; in every other case they make the full import. The tests with the `road` fixture run on
two roads: "fast" leaves the interpreter's own `__import__` in place, "full" puts a pass-through
`__import__` in front of it, which forces the full import and counts it. The tests after them
change one thing right after calls whose answer was remembered.
"""
import builtins
import subprocess
import sys
import types

import pytest

import vorlax_io
from support import Recorder


@pytest.fixture(params=["fast", "full"])
def road(request, monkeypatch):
    """The road the next calls take; for "full", `imports` lists every __import__ call made."""
    imports = []
    if request.param == "full":
        original = builtins.__import__

        def passing_import(name, globals=None, locals=None, fromlist=(), level=0):
            # An import statement passes None or a tuple as fromlist; the C API's import a list.
            if isinstance(fromlist, list):
                imports.append((name, fromlist, level))
            return original(name, globals, locals, fromlist, level)

        monkeypatch.setattr(builtins, "__import__", passing_import)
    return types.SimpleNamespace(name=request.param, imports=imports)


def expect_imports(road, count):
    """The full road called __import__ once per call, as the import statement would; the fast road
    called no Python-level import function at all."""
    assert road.imports == ([("sys", [], 0)] * count if road.name == "full" else [])


def test_a_replaced_stdout_takes_effect_at_once(road, monkeypatch):
    first, second = Recorder(), Recorder()
    monkeypatch.setattr(sys, "stdout", first)
    vorlax_io.print("one")
    monkeypatch.setattr(sys, "stdout", second)
    vorlax_io.print("two")
    assert first.texts == ["one\n"] and second.texts == ["two\n"]
    expect_imports(road, 2)


def test_a_replaced_stderr_takes_effect_at_once(road, monkeypatch):
    stream = Recorder()
    monkeypatch.setattr(sys, "stderr", stream)
    vorlax_io.eprint("x")
    assert stream.texts == ["x\n"]
    expect_imports(road, 1)


def test_sys_taken_out_of_sys_modules_is_imported_again(road, monkeypatch):
    """The import makes a new sys module from the interpreter's first copy of its contents, in
    which standard output is not set yet; the call then finds no stdout there."""
    stream = Recorder()
    monkeypatch.setattr(sys, "stdout", stream)
    monkeypatch.delitem(sys.modules, "sys")
    with pytest.raises(AttributeError, match="stdout"):
        vorlax_io.print("x")
    reimported = sys.modules["sys"]
    assert reimported is not sys and reimported.__name__ == "sys"
    assert stream.texts == []
    expect_imports(road, 1)


def test_sys_set_to_none_in_sys_modules_halts_the_import(road, monkeypatch):
    monkeypatch.setitem(sys.modules, "sys", None)
    with pytest.raises(ModuleNotFoundError, match="halted; None in sys.modules"):
        vorlax_io.print("x")
    expect_imports(road, 1)


def test_a_stand_in_for_sys_in_sys_modules_is_used(road, monkeypatch):
    stream = Recorder()
    monkeypatch.setitem(sys.modules, "sys", types.SimpleNamespace(stdout=stream))
    vorlax_io.print("x")
    assert stream.texts == ["x\n"]
    expect_imports(road, 1)


def test_the_import_function_answering_something_else_still_gives_sys_modules_entry(monkeypatch):
    """PyImport_Import calls __import__ only for its effect and answers sys.modules' entry."""
    stream, decoy = Recorder(), Recorder()
    monkeypatch.setattr(sys, "stdout", stream)
    monkeypatch.setattr(builtins, "__import__", lambda *args: types.SimpleNamespace(stdout=decoy))
    vorlax_io.print("x")
    assert stream.texts == ["x\n"] and decoy.texts == []


def test_an_import_function_that_raises_stops_the_call(monkeypatch):
    def refusing_import(*args):
        raise ImportError("no imports today")

    stream = Recorder()
    monkeypatch.setattr(sys, "stdout", stream)
    monkeypatch.setattr(builtins, "__import__", refusing_import)
    with pytest.raises(ImportError, match="no imports today"):
        vorlax_io.print("x")
    assert stream.texts == []
    monkeypatch.undo()
    vorlax_io.print("y", file=stream)  # back to the interpreter's own import
    assert stream.texts == ["y\n"]


@pytest.mark.parametrize("builtins_form", ["module", "dict"])
def test_the_callers_builtins_decide_the_import_function(monkeypatch, builtins_form):
    """Code whose globals hold their own __builtins__ (a module in __main__, a dict elsewhere)
    has its imports made by the __import__ found there, also right after calls whose answer was
    remembered."""
    stream = Recorder()
    monkeypatch.setattr(sys, "stdout", stream)
    vorlax_io.print("a")
    vorlax_io.print("b")
    calls = []

    def own_import(name, *args):
        calls.append(name)
        return builtins.__import__(name, *args)

    if builtins_form == "module":
        own_builtins = types.ModuleType("builtins")
        own_builtins.__dict__.update(builtins.__dict__)
        own_builtins.__import__ = own_import
    else:
        own_builtins = dict(builtins.__dict__, __import__=own_import)
    exec("vorlax_io.print('x')", {"__builtins__": own_builtins, "vorlax_io": vorlax_io})
    exec("vorlax_io.print('y')", {"__builtins__": builtins if builtins_form == "module" else builtins.__dict__,
                                  "vorlax_io": vorlax_io})
    assert calls == ["sys"]
    assert stream.texts == ["a\n", "b\n", "x\n", "y\n"]


def test_globals_without_builtins_make_the_import_fail(monkeypatch):
    """A function whose globals have no __builtins__ entry: the import finds no builtins there."""
    monkeypatch.setattr(sys, "stdout", Recorder())
    code = compile("vorlax_io.print('x')", "<test>", "exec")
    function = types.FunctionType(code, {"vorlax_io": vorlax_io})
    with pytest.raises(KeyError, match="__builtins__"):
        function()


# ---- changes after an answer was remembered ------------------------------------------------------
#
# After a call, the next one may answer what the last one found, as long as nothing it was found
# with has changed. Each case makes two calls (the second on the remembered road), then one change,
# then a call that must see the change, and a last call that must see it too.

class LockCalls:
    """Stands in for the import machinery's wait on a module being initialized."""

    def __init__(self, original):
        self.original, self.names = original, []

    def __call__(self, name):
        self.names.append(name)
        return self.original(name)


def stand_in_sys(monkeypatch, stream):
    monkeypatch.setitem(sys.modules, "sys", types.SimpleNamespace(stdout=stream))


def initializing_spec_type(spec):
    return type("InitializingSpec", (type(spec),), {"_initializing": True})


# (name, change(monkeypatch, new_stream), what the next calls do: "new stream", "old stream",
# "waits" (the import waits for sys to be initialized, then writes to the old stream), or an
# exception type)
CHANGES = [
    ("sys.stdout replaced", lambda mp, new: mp.setattr(sys, "stdout", new), "new stream"),
    ("sys.stdout deleted", lambda mp, new: mp.delattr(sys, "stdout"), AttributeError),
    ("sys.stdout set to None", lambda mp, new: mp.setattr(sys, "stdout", None), AttributeError),
    ("sys.modules['sys'] replaced", stand_in_sys, "new stream"),
    ("sys.modules['sys'] set to None", lambda mp, new: mp.setitem(sys.modules, "sys", None), ModuleNotFoundError),
    ("builtins.__import__ replaced",
     lambda mp, new: mp.setattr(builtins, "__import__", lambda *args: types.SimpleNamespace(stdout=new)),
     "old stream"),
    ("builtins.__import__ raising",
     lambda mp, new: mp.setattr(builtins, "__import__", lambda *args: (_ for _ in ()).throw(ImportError("no"))),
     ImportError),
    ("sys's module type has a stdout property",
     lambda mp, new: mp.setattr(sys, "__class__", type("Sys", (types.ModuleType,), {"stdout": property(lambda m: new)})),
     "new stream"),
    ("sys.__spec__ initializing", lambda mp, new: mp.setattr(sys.__spec__, "_initializing", True, raising=False),
     "waits"),
    ("sys.__spec__ replaced by an initializing one",
     lambda mp, new: mp.setattr(sys, "__spec__", types.SimpleNamespace(_initializing=True)), "waits"),
    ("sys.__spec__.__dict__ replaced",
     lambda mp, new: mp.setattr(sys.__spec__, "__dict__", dict(vars(sys.__spec__), _initializing=True)), "waits"),
    ("sys.__spec__'s type initializing",
     lambda mp, new: mp.setattr(type(sys.__spec__), "_initializing", True, raising=False), "waits"),
    ("sys.__spec__'s class assigned",
     lambda mp, new: mp.setattr(sys.__spec__, "__class__", initializing_spec_type(sys.__spec__)), "waits"),
]


@pytest.mark.parametrize("change, outcome", [case[1:] for case in CHANGES], ids=[case[0] for case in CHANGES])
def test_a_change_after_a_remembered_call_takes_effect_at_once(change, outcome, monkeypatch):
    import _frozen_importlib  # the import machinery the interpreter itself calls

    old, new = Recorder(), Recorder()
    monkeypatch.setattr(sys, "stdout", old)
    locks = LockCalls(_frozen_importlib._lock_unlock_module)
    monkeypatch.setattr(_frozen_importlib, "_lock_unlock_module", locks)
    vorlax_io.print("a")
    vorlax_io.print("b")
    with monkeypatch.context() as changes:
        change(changes, new)
        for text in ("c", "d"):
            if isinstance(outcome, type):
                with pytest.raises(outcome):
                    vorlax_io.print(text)
            else:
                vorlax_io.print(text)
    vorlax_io.print("e")  # everything put back
    after = {"new stream": (["a\n", "b\n", "e\n"], ["c\n", "d\n"]),
             "old stream": (["a\n", "b\n", "c\n", "d\n", "e\n"], [])}
    expected_old, expected_new = after.get(outcome, (["a\n", "b\n", "e\n"], []))
    if outcome == "waits":
        expected_old = ["a\n", "b\n", "c\n", "d\n", "e\n"]
    assert (old.texts, new.texts) == (expected_old, expected_new)
    assert locks.names == (["sys", "sys"] if outcome == "waits" else [])


def test_stdout_and_stderr_each_follow_their_own_replacement(monkeypatch):
    out, err, other = Recorder(), Recorder(), Recorder()
    monkeypatch.setattr(sys, "stdout", out)
    monkeypatch.setattr(sys, "stderr", err)
    for _ in range(2):
        vorlax_io.print("o")
        vorlax_io.eprint("e")
    monkeypatch.setattr(sys, "stderr", other)
    vorlax_io.print("o")
    vorlax_io.eprint("e")
    assert out.texts == ["o\n"] * 3 and err.texts == ["e\n"] * 2 and other.texts == ["e\n"]


class OneLine:
    """A stdin that answers one line, and a stdout whose write can run an action."""

    def __init__(self, line, on_write=None):
        self.line, self.on_write, self.texts = line, on_write, []

    def readline(self):
        return self.line

    def write(self, text):
        self.texts.append(text)
        if self.on_write:
            self.on_write()

    def flush(self):
        pass


def test_input_imports_sys_once_and_reads_the_stdin_of_that_sys(road, monkeypatch):
    """The prompt goes to that sys's stdout and the line comes from that sys's stdin, even when
    writing the prompt puts another module in sys.modules["sys"]; each call imports sys once, and
    the next one finds the other module."""
    other = types.SimpleNamespace(stdin=OneLine("other\n"), stdout=OneLine(""))
    prompt = OneLine("", on_write=lambda: sys.modules.__setitem__("sys", other))
    monkeypatch.setattr(sys, "stdin", OneLine("first\n"))
    monkeypatch.setattr(sys, "stdout", prompt)
    monkeypatch.setitem(sys.modules, "sys", sys)  # put back when the test ends
    assert vorlax_io.input("? ") == "first"
    assert vorlax_io.input("? ") == "other"
    assert prompt.texts == ["? "] and other.stdout.texts == ["? "]
    expect_imports(road, 2)


def test_input_follows_a_replaced_stdin_at_once(road, monkeypatch):
    for line in ("one\n", "one\n", "two\n"):
        monkeypatch.setattr(sys, "stdin", OneLine(line))
        assert vorlax_io.input() == line[:-1]
    expect_imports(road, 3)


SUBINTERPRETER_SCRIPT = """
import builtins, sys, types
sys.path.insert(0, {lib_dir!r})
import vorlax_io

class Recorder:
    def __init__(self):
        self.texts = []
    def write(self, text):
        self.texts.append(text)

first, second = Recorder(), Recorder()
sys.stdout = first
vorlax_io.print("a")
vorlax_io.print("b")
sys.stdout = second
vorlax_io.print("c")
sys.modules["sys"] = types.SimpleNamespace(stdout=first)
vorlax_io.print("d")
sys.modules["sys"] = sys
builtins.__import__ = lambda *args: (_ for _ in ()).throw(ImportError("no"))
try:
    vorlax_io.print("e")
except ImportError:
    pass
else:
    raise AssertionError("the replaced __import__ was not called")
assert (first.texts, second.texts) == (["a\\n", "b\\n", "d\\n"], ["c\\n"]), (first.texts, second.texts)
"""


def test_calls_in_a_subinterpreter_find_its_own_sys(lib_dir, monkeypatch):
    """A sub-interpreter sharing the main one's GIL has its own sys and builtins; calls there and
    in the main interpreter, one after the other, each find their own."""
    _interpreters = pytest.importorskip("_interpreters")
    stream = Recorder()
    monkeypatch.setattr(sys, "stdout", stream)
    vorlax_io.print("main")
    vorlax_io.print("main")
    interpreter = _interpreters.create("legacy")
    try:
        failure = _interpreters.run_string(interpreter, SUBINTERPRETER_SCRIPT.format(lib_dir=str(lib_dir)))
    finally:
        _interpreters.destroy(interpreter)
    assert failure is None, failure
    vorlax_io.print("main")
    assert stream.texts == ["main\n"] * 3


FINALIZING_SCRIPT = """
import atexit, sys
sys.path.insert(0, {lib_dir!r})
import vorlax_io
vorlax_io.print("a")
vorlax_io.print("b")
atexit.register(lambda: vorlax_io.print("at exit"))

class Late:
    def __del__(self):
        try:
            vorlax_io.print("late")
        except BaseException as error:
            sys.__stderr__.write(f"late: {{type(error).__name__}}\\n")

keep = Late()
"""


def test_calls_while_the_interpreter_finalizes(lib_dir):
    """After remembered calls, an exit handler still prints, and a call from a __del__ run while
    the modules are torn down finds what the interpreter has left: importing sys fails then."""
    child = subprocess.run([sys.executable, "-c", FINALIZING_SCRIPT.format(lib_dir=str(lib_dir))],
                           capture_output=True, text=True, timeout=60)
    assert (child.returncode, child.stdout, child.stderr) == (0, "a\nb\nat exit\n", "late: ImportError\n")
