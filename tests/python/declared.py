"""The functions each CPython module declares, in order, as the build writes them from the
declarations (build/generated/docs/declarations.json): tests that list a module's functions read
them here, so a new function needs no list of its own in the tests."""
import json
import os
import pathlib

BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
_DECLARATIONS = json.loads((BUILD / "generated" / "docs" / "declarations.json").read_text(encoding="utf-8"))


def functions(module):
    """[{"name": ..., "parameters": [{"name", "kind", "required"}, ...]}, ...] of `module`."""
    return _DECLARATIONS[module]


def function_names(module):
    return [function["name"] for function in functions(module)]


def parameters(module, name):
    """(name, kind, required) of each parameter of the CPython face of `module.name`."""
    function = next(function for function in functions(module) if function["name"] == name)
    return [(p["name"], p["kind"], p["required"]) for p in function["parameters"]]
