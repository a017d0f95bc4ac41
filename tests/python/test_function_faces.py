"""The two faces of each library expose the same functions with the same parameters.

Both faces are built from one declaration per function. Here each face is asked from outside: the
native plug-in through vxhost (its descriptor's function names, and the answers of its `call` to
probing keywords), the CPython module through its __all__ and inspect.signature.
"""
import inspect
import os
import pathlib
import subprocess

import pytest

import vorlax_io
import vorlax_sys

BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
VXHOST = BUILD / "bin" / "vxhost"
MODULES = {"io": vorlax_io, "sys": vorlax_sys}
PROBE = "__probe__"


def native_functions(library):
    """The function names of the plug-in's descriptor, in order."""
    shown = subprocess.run([VXHOST, "inspect", library], capture_output=True, text=True, check=True,
                           timeout=60).stdout
    line = next(line for line in shown.splitlines() if line.startswith("functions"))
    return line.split(":", 1)[1].strip().split(", ")


def native_answer(library, function, *arguments):
    """The error text of one native call (every probe here fails before the function acts)."""
    done = subprocess.run([VXHOST, "call", library, function, *arguments], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=30)
    assert done.returncode != 0, f"{function}{arguments} was expected to fail: {done.stdout}"
    return done.stderr


def python_functions(module):
    return [name for name in module.__all__ if inspect.isroutine(getattr(module, name))]


def python_parameters():
    for library, module in MODULES.items():
        for function in python_functions(module):
            for parameter in inspect.signature(getattr(module, function)).parameters.values():
                if parameter.kind is not inspect.Parameter.VAR_POSITIONAL:
                    yield library, function, parameter


@pytest.mark.parametrize("library", MODULES)
def test_both_faces_have_the_same_functions_in_the_same_order(library):
    assert native_functions(library) == python_functions(MODULES[library])
    assert native_functions(library), "a library without functions proves nothing"


def ignores_keywords(library, function):
    """Whether the native function looks at no keyword at all (io.input)."""
    return PROBE not in native_answer(library, function, f"{PROBE}=1")


@pytest.mark.parametrize("library, function, parameter",
                         [pytest.param(*case, id=f"{case[1]}-{case[2].name}") for case in python_parameters()])
def test_native_function_takes_every_parameter_of_the_python_function(library, function, parameter):
    # The parameter is accepted as a keyword: the binder moves on to the probe after it and refuses
    # that one instead, or answers with the parameter's own refusal of the value ("print() file=
    # is not supported ..."); a function that ignores keywords answers the same with or without it.
    answer = native_answer(library, function, f"{parameter.name}='x'", f"{PROBE}=1")
    assert f"argument '{parameter.name}'" not in answer
    if ignores_keywords(library, function):
        assert answer == native_answer(library, function, f"{PROBE}=1")
        return
    assert f"got an unexpected keyword argument '{PROBE}'" in answer or f"{function}() {parameter.name}" in answer

    # A positional-or-keyword parameter takes the same position on both faces: the argument at its
    # position and the keyword of its name collide.
    if parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD:
        position = list(inspect.signature(getattr(MODULES[library], function)).parameters).index(parameter.name)
        answer = native_answer(library, function, *["'x'"] * (position + 1), f"{parameter.name}='x'")
        assert f"got multiple values for argument '{parameter.name}'" in answer


def test_a_name_neither_face_has_is_refused_by_both():
    answer = native_answer("io", "print", "stream=1")
    assert "print() got an unexpected keyword argument 'stream'" in answer
    with pytest.raises(TypeError, match="print\\(\\) got an unexpected keyword argument 'stream'"):
        vorlax_io.print(stream=1)
