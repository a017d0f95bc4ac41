"""The type stubs the build generates from the declarations (build/stubs): stubtest against the
built modules, and mypy on samples that must pass or be flagged line by line."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).parents[2]
STUBS = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", ROOT / "build")) / "stubs"
SAMPLES = pathlib.Path(__file__).parent / "typing_samples"


def run_mypy_tool(lib_dir, *arguments, cwd):
    environment = dict(os.environ, MYPYPATH=str(STUBS), PYTHONPATH=str(lib_dir))
    return subprocess.run([sys.executable, "-m", *arguments], cwd=cwd, env=environment,
                          capture_output=True, text=True, timeout=600)


def test_stubtest_finds_nothing(lib_dir, tmp_path):
    result = run_mypy_tool(lib_dir, "mypy.stubtest", "--mypy-config-file", os.devnull,
                           "vorlax_io", "vorlax_sys", cwd=tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "Success: no issues found in 2 modules" in result.stdout


def flagged_lines(output, name):
    return {int(number) for number in re.findall(rf"^{re.escape(name)}:(\d+): error:", output, re.M)}


def test_mypy_passes_good_calls_and_flags_each_bad_one(lib_dir, tmp_path):
    result = run_mypy_tool(lib_dir, "mypy", "--strict", "--warn-unreachable", "--no-incremental",
                           "--config-file", os.devnull, "--cache-dir", str(tmp_path / "cache"),
                           "accepted.py", "rejected.py", cwd=SAMPLES)
    output = result.stdout + result.stderr
    assert result.returncode == 1, output
    assert flagged_lines(output, "accepted.py") == set(), output
    rejected = (SAMPLES / "rejected.py").read_text().splitlines()
    expected = {number for number, line in enumerate(rejected, 1) if "# flagged:" in line}
    assert expected, "the sample marks no line"
    assert flagged_lines(output, "rejected.py") == expected, output


@pytest.mark.parametrize("name", ["vorlax_io", "vorlax_sys"])
def test_every_function_has_a_docstring_naming_each_parameter(name):
    """The generated stubs document each function of the module and every parameter that its
    runtime signature has, in the signature's order, and only the first of a function's overloads
    carries the text."""
    import ast
    import importlib
    import inspect

    module = importlib.import_module(name)
    tree = ast.parse((STUBS / f"{name}.pyi").read_text())
    definitions = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            definitions.setdefault(node.name, []).append(node)
    functions = [attribute for attribute in module.__all__ if callable(getattr(module, attribute))]
    assert functions and sorted(definitions) == sorted(functions)
    for function in functions:
        first, *others = definitions[function]
        assert all(ast.get_docstring(other) is None for other in others), function
        text = ast.get_docstring(first)
        assert text, function
        summary, _, rest = text.partition("\n")
        assert summary.endswith(".") and summary[0].isupper(), (function, summary)
        # A function without parameters has no Args section.
        documented = re.findall(r"^    (\*?\w+): \S", text.partition("\nArgs:\n")[2], re.M)
        parameters = inspect.signature(getattr(module, function)).parameters.values()
        expected = [("*" if p.kind is p.VAR_POSITIONAL else "") + p.name for p in parameters]
        assert documented == expected, (function, documented, expected)
