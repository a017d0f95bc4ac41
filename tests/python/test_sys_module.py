"""vorlax_sys as CPython imports it: the attributes, their values, and exit raising SystemExit."""
import ast
import ctypes
import importlib.util
import os
import subprocess
import sys

import pytest

import declared
import vorlax_io
import vorlax_sys

# The attributes in order, then the declared functions.
NAMES = ["PROTOCOL", "argv", "environ", "executable", "version", "platform", "cpu_count",
         *declared.function_names("vorlax_sys")]


def fresh_module():
    """A new module object of the library, executed now: its attributes are taken at this moment."""
    found = importlib.util.find_spec("vorlax_sys")
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def test_attributes_in_order():
    assert vorlax_sys.__all__ == NAMES
    assert list(vars(vorlax_sys))[-len(NAMES):] == NAMES
    assert vorlax_sys.__doc__ == ""
    assert vorlax_sys.PROTOCOL == vorlax_io.PROTOCOL
    assert len(vorlax_sys.PROTOCOL) == 4 and vorlax_sys.PROTOCOL.isascii() and vorlax_sys.PROTOCOL.islower()


def c_environment():
    """The C library's environment block as it is now: libraries such as readline set variables
    there that os.environ never sees."""
    block = ctypes.POINTER(ctypes.c_char_p).in_dll(ctypes.CDLL(None), "environ")
    entries = []
    while block[len(entries)] is not None:
        entries.append(block[len(entries)])
    return entries


def test_values_describe_the_process():
    module = fresh_module()
    with open("/proc/self/cmdline", "rb") as f:
        command_line = f.read().split(b"\0")[:-1]
    assert type(module.argv) is list and all(type(a) is str for a in module.argv)
    assert module.argv == [a.decode("utf-8", "replace") for a in command_line]
    assert type(module.environ) is dict
    pairs = [(entry[:eq], entry[eq + 1:]) for entry in c_environment() if (eq := entry.find(b"=", 1)) > 0]
    assert module.environ == {k.decode("utf-8", "replace"): v.decode("utf-8", "replace") for k, v in pairs}
    assert module.executable == os.readlink("/proc/self/exe")
    assert module.version == "0.1.3"
    assert module.platform == "linux"
    assert type(module.cpu_count) is int
    assert 1 <= module.cpu_count <= os.process_cpu_count()


def test_each_execution_takes_its_own_snapshot(monkeypatch):
    before = fresh_module()
    monkeypatch.setenv("VORLAX_SYS_TEST_VARIABLE", "set after import")
    monkeypatch.delenv("VORLAX_SYS_ABSENT", raising=False)
    assert "VORLAX_SYS_TEST_VARIABLE" not in before.environ
    assert "VORLAX_SYS_TEST_VARIABLE" not in vorlax_sys.environ
    after = fresh_module()
    assert after.environ["VORLAX_SYS_TEST_VARIABLE"] == "set after import"
    assert after.argv == before.argv and after.argv is not before.argv
    assert after.exit is not before.exit


@pytest.mark.parametrize(
    "args, kwargs, code",
    [((), {}, 0), ((3,), {}, 3), (("bye",), {}, "bye"), ((), {"code": 5}, 5), ((None,), {}, None)],
)
def test_exit_raises_system_exit(args, kwargs, code):
    with pytest.raises(SystemExit) as raised:
        vorlax_sys.exit(*args, **kwargs)
    assert type(raised.value) is SystemExit
    assert raised.value.code == code


def test_exit_is_a_lambda_from_source():
    exit_function = vorlax_sys.exit
    assert type(exit_function) is type(lambda: 0)
    assert exit_function.__name__ == "<lambda>"
    assert exit_function.__code__.co_filename == "<string>"
    assert exit_function.__defaults__ == (0,)
    assert exit_function.__globals__ is sys.modules["__main__"].__dict__
    assert "__builtins__" in exit_function.__globals__
    with pytest.raises(TypeError):
        exit_function(1, 2)  # CPython's own error for a one-parameter lambda
    with pytest.raises(TypeError):
        exit_function(status=1)


def child_environment(extra):
    """The given entries, plus what an instrumented build needs to start an interpreter."""
    env = {k.encode(): v.encode() for k, v in os.environ.items() if k in ("LD_PRELOAD", "ASAN_OPTIONS")}
    env.update(extra)
    return env


def run_child(lib_dir, code, args=(), env=None):
    program = f"import sys; sys.path.insert(0, {str(lib_dir)!r}); import vorlax_sys\n{code}"
    return subprocess.run([sys.executable, "-c", program, *args], env=child_environment(env or {}),
                          capture_output=True, timeout=60)


def test_arguments_and_environment_of_a_child(lib_dir):
    child = run_child(lib_dir, "print(ascii(vorlax_sys.argv)); print(ascii(vorlax_sys.environ))",
                      args=[b"caf\xc3\xa9", b"\xffab\xe2\x82"],
                      env={b"=X": b"1", b"K\xff": b"v\xc3", b"EMPTY": b"", b"EQ": b"a=b"})
    assert child.returncode == 0, child.stderr
    argv_line, environ_line = child.stdout.decode().splitlines()
    argv = ast.literal_eval(argv_line)
    environ = ast.literal_eval(environ_line)
    assert argv[-2:] == ["caf\u00e9", "\ufffdab\ufffd"]
    assert argv[:2] == [sys.executable, "-c"]
    assert environ["=X"] == "1"
    assert environ["K\ufffd"] == "v\ufffd"
    assert environ["EMPTY"] == "" and environ["EQ"] == "a=b"


@pytest.mark.parametrize("code, status, stderr", [("7", 7, b""), ("'bye'", 1, b"bye\n"), ("", 0, b"")])
def test_exit_ends_the_interpreter(lib_dir, code, status, stderr):
    child = run_child(lib_dir, f"vorlax_sys.exit({code})\nprint('not reached')")
    assert child.returncode == status
    assert child.stdout == b""
    assert child.stderr == stderr
