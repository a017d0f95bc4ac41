"""The Python distribution as a user gets it: the wheel built by scripts/wheel.sh, installed with
pip into a fresh venv without any index, then used from a folder outside the source tree.

VORLAX_WHEEL names a wheel file to take instead of building one; otherwise the wheel is built
with its CMake build folder under VORLAX_BUILD_DIR, kept between runs so a second build is quick.
"""
import os
import pathlib
import re
import subprocess
import sys
import zipfile

import pytest

ROOT = pathlib.Path(__file__).parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", ROOT / "build"))
MODULES = ["vorlax_io", "vorlax_sys"]

# Marked rather than skipped at module level, so pytest still collects the tests (a run that
# collects nothing ends with a failing status).
pytestmark = pytest.mark.skipif(
    bool(os.environ.get("VORLAX_SANITIZED")),
    reason="the wheel is built without the sanitizers, in a CMake folder of its own, so a run here would "
           "repeat the plain build's run of this test and compile the libraries a third time")


def project_version():
    """The version written in project() of CMakeLists.txt, the one place it is set."""
    found = re.search(r"project\(vorlax_stdlib\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    return found.group(1)


def clean_environment(**extra):
    """The caller's environment without what would let the source tree leak into the venv."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "MYPYPATH", "VORLAX_LIB_DIR", "PYTHONHOME")}
    environment.update(extra)
    return environment


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, timeout=1200, **options)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result


@pytest.fixture(scope="module")
def wheel(tmp_path_factory):
    given = os.environ.get("VORLAX_WHEEL")
    if given:
        return pathlib.Path(given)
    dist = tmp_path_factory.mktemp("dist")
    run([ROOT / "scripts" / "wheel.sh", f"-Cbuild-dir={BUILD_DIR / 'wheel'}"],
        env=clean_environment(DIST_DIR=str(dist)))
    [built] = dist.glob("*.whl")
    return built


@pytest.fixture(scope="module")
def venv(wheel, tmp_path_factory):
    home = tmp_path_factory.mktemp("venv")
    run([sys.executable, "-m", "venv", home], env=clean_environment())
    python = home / "bin" / "python"
    run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--no-cache-dir", wheel],
        env=clean_environment(PIP_DISABLE_PIP_VERSION_CHECK="1"))
    return python


def test_wheel_holds_the_modules_stubs_and_marker(wheel):
    version = project_version()
    assert wheel.name == f"vorlax_stdlib-{version}-cp314-cp314-linux_x86_64.whl"
    names = set(zipfile.ZipFile(wheel).namelist())
    payload = {name for name in names if ".dist-info/" not in name}
    assert payload == {
        *(f"{module}.cpython-314-x86_64-linux-gnu.so" for module in MODULES),
        *(f"{module}.pyi" for module in MODULES),
        *(f"{module}-stubs/{file}" for module in MODULES for file in ("__init__.pyi", "py.typed")),
    }
    for module in MODULES:
        stub = (ROOT / "stubs" / f"{module}.pyi").read_bytes()
        assert zipfile.ZipFile(wheel).read(f"{module}.pyi") == stub
        assert zipfile.ZipFile(wheel).read(f"{module}-stubs/__init__.pyi") == stub


USE = r"""
import importlib.metadata, pathlib, sys
import vorlax_io, vorlax_sys

site = pathlib.Path(sys.prefix).resolve()
for module in (vorlax_io, vorlax_sys):
    assert pathlib.Path(module.__file__).resolve().is_relative_to(site), module.__file__
vorlax_io.print("printed", 42, sep=", ")
with vorlax_io.open("notes.txt", "w") as handle:
    handle.write("first line\n")
with vorlax_io.open("notes.txt") as handle:
    vorlax_io.write(handle.read())
vorlax_io.writeln(vorlax_sys.argv[-2:], importlib.metadata.version("vorlax-stdlib"), vorlax_io.VERSION, sep=" ")
"""


def test_installed_modules_work_outside_the_source_tree(venv, tmp_path):
    result = run([venv, "-c", USE, "one", "two"], cwd=tmp_path, env=clean_environment())
    version = project_version()
    assert result.stdout == f"printed, 42\nfirst line\n['one', 'two'] {version} {version}\n"
    assert (tmp_path / "notes.txt").read_text() == "first line\n"


def test_mypy_finds_the_installed_stubs(venv, tmp_path):
    sample = tmp_path / "sample.py"
    sample.write_text("import vorlax_io\nvorlax_io.prnt('x')\nvorlax_io.print('x', sep=1)\n")
    result = subprocess.run([sys.executable, "-m", "mypy", "--python-executable", str(venv), "--no-incremental",
                             "--config-file", os.devnull, "--cache-dir", str(tmp_path / "cache"), sample.name],
                            cwd=tmp_path, env=clean_environment(), capture_output=True, text=True, timeout=600)
    flagged = re.findall(r"^sample\.py:(\d+): error: (.*)$", result.stdout, re.M)
    assert [line for line, _ in flagged] == ["2", "3"], result.stdout + result.stderr
    assert 'no attribute "prnt"' in flagged[0][1]
