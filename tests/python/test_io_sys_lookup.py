"""How vorlax_io's output functions find `sys` on every call.

A call imports `sys` the way the interpreter's import statement does, through the `__import__` of
the caller's builtins. When that is the interpreter's own `__import__` and `sys` is already in
sys.modules, the functions take a short road that gives the same result; in every other case they
make the full import. Each test here runs on both roads: "fast" leaves the interpreter's own
`__import__` in place, "full" puts a pass-through `__import__` in front of it, which forces the
full import and counts it.
"""
import builtins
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
    has its imports made by the __import__ found there."""
    stream = Recorder()
    monkeypatch.setattr(sys, "stdout", stream)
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
    assert stream.texts == ["x\n", "y\n"]


def test_globals_without_builtins_make_the_import_fail(monkeypatch):
    """A function whose globals have no __builtins__ entry: the import finds no builtins there."""
    monkeypatch.setattr(sys, "stdout", Recorder())
    code = compile("vorlax_io.print('x')", "<test>", "exec")
    function = types.FunctionType(code, {"vorlax_io": vorlax_io})
    with pytest.raises(KeyError, match="__builtins__"):
        function()
