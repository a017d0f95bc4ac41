"""What the tests of the Python distribution share: the source tree, its version, an environment
that keeps the source tree out of a venv, and fresh venvs made from the private interpreter."""
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).parents[2]
BUILD_DIR = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", ROOT / "build"))
MODULES = ["vorlax_io", "vorlax_sys"]

# The builds here compile the libraries without the sanitizers, in CMake folders of their own, so a
# run from the sanitizer build would repeat the plain build's run and compile them once more.
SANITIZED = bool(os.environ.get("VORLAX_SANITIZED"))
SANITIZED_REASON = "the sanitizer build would repeat the plain build's run of this test"


def project_version():
    """The version written in project() of CMakeLists.txt, the one place it is set."""
    found = re.search(r"project\(vorlax_stdlib\s+VERSION\s+([0-9.]+)", (ROOT / "CMakeLists.txt").read_text())
    return found.group(1)


def clean_environment(**extra):
    """The caller's environment without what would let the source tree leak into a venv."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "MYPYPATH", "VORLAX_LIB_DIR", "PYTHONHOME", "LD_AUDIT")}
    environment.update(extra)
    return environment


def run(command, **options):
    options.setdefault("env", clean_environment())
    result = subprocess.run(command, capture_output=True, text=True, timeout=1200, **options)
    assert result.returncode == 0, f"{command}\n{result.stdout}\n{result.stderr}"
    return result


def make_venv(home, *options):
    """A venv made by the private interpreter (with pip); its python."""
    run([sys.executable, "-m", "venv", *options, home])
    return pathlib.Path(home) / "bin" / "python"


def install(python, *arguments, **environment):
    """pip install in a venv without any package index."""
    return run([python, "-m", "pip", "install", "--no-index", "--no-cache-dir", *arguments],
               env=clean_environment(PIP_DISABLE_PIP_VERSION_CHECK="1", **environment))


# Both modules used as a program would: from a folder outside the source tree, loaded from the venv.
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


def check_use(python, folder, **environment):
    result = run([python, "-c", USE, "one", "two"], cwd=folder, env=clean_environment(**environment))
    version = project_version()
    assert result.stdout == f"printed, 42\nfirst line\n['one', 'two'] {version} {version}\n"
    assert (pathlib.Path(folder) / "notes.txt").read_text() == "first line\n"
