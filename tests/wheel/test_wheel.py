"""The Python distribution as a user gets it: the wheel built and repaired by scripts/wheel.sh,
installed with pip into a fresh venv without any index, then used from a folder outside the source
tree on a loader that cannot reach the machine's GMP.

VORLAX_WHEEL names a wheel file to take instead of building one; otherwise the wheel is built
with its CMake build folder under VORLAX_BUILD_DIR, kept between runs so a second build is quick.
VORLAX_HIDE_SYSTEM_GMP names the audit module that hides GMP (CTest passes the one it built).
"""
import os
import pathlib
import re
import subprocess
import sys
import zipfile

import pytest

from distribution import (BUILD_DIR, MODULES, ROOT, SANITIZED, SANITIZED_REASON, check_use, clean_environment,
                          install, make_venv, project_version, run)

# Marked rather than skipped at module level, so pytest still collects the tests (a run that
# collects nothing ends with a failing status).
pytestmark = pytest.mark.skipif(SANITIZED, reason=SANITIZED_REASON)

MANYLINUX = re.compile(r"manylinux_2_[0-9]+_x86_64")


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
    python = make_venv(tmp_path_factory.mktemp("venv"))
    install(python, "--no-deps", wheel)
    return python


@pytest.fixture(scope="module")
def hide_system_gmp():
    audit = pathlib.Path(os.environ.get("VORLAX_HIDE_SYSTEM_GMP", BUILD_DIR / "tests" / "wheel" / "hide_system_gmp.so"))
    assert audit.is_file(), f"{audit}: build the target vorlax_hide_system_gmp first"
    return {"LD_AUDIT": str(audit)}


def wheel_tag(wheel):
    match = re.fullmatch(rf"vorlax_stdlib-{re.escape(project_version())}-cp314-cp314-(.+)\.whl", wheel.name)
    assert match, wheel.name
    return match.group(1)


def test_wheel_holds_the_modules_stubs_marker_and_gmp(wheel):
    tag = wheel_tag(wheel)
    assert MANYLINUX.fullmatch(tag), wheel.name
    archive = zipfile.ZipFile(wheel)
    names = set(archive.namelist())
    payload = {name for name in names if ".dist-info/" not in name and not name.endswith("/")}
    # The one library the repair copies in: GMP, under a name of its own so it never meets another copy.
    vendored = {name for name in payload if name.startswith("vorlax_stdlib.libs/")}
    assert len(vendored) == 1 and re.fullmatch(r"vorlax_stdlib\.libs/libgmp-[0-9a-f]+\.so[.0-9]*", *vendored), vendored
    assert payload - vendored == {
        *(f"{module}.cpython-314-x86_64-linux-gnu.so" for module in MODULES),
        *(f"{module}.pyi" for module in MODULES),
        *(f"{module}-stubs/{file}" for module in MODULES for file in ("__init__.pyi", "py.typed")),
    }
    # The stubs are the ones the build generates from the declarations.
    for module in MODULES:
        stub = (BUILD_DIR / "stubs" / f"{module}.pyi").read_bytes()
        assert archive.read(f"{module}.pyi") == stub
        assert archive.read(f"{module}-stubs/__init__.pyi") == stub
    [wheel_file] = [name for name in names if name.endswith(".dist-info/WHEEL")]
    assert re.findall(r"^Tag: (.*)$", archive.read(wheel_file).decode(), re.M) == [f"cp314-cp314-{tag}"]


def test_auditwheel_names_the_same_manylinux_tag(wheel):
    """The tag in the name is the one auditwheel finds the wheel consistent with: the lowest the C and
    C++ libraries it takes from the system allow, and nothing outside the policy is left to vendor."""
    shown = run([sys.executable, "-m", "auditwheel", "show", wheel]).stdout
    found = re.search(r'consistent with\s+the\s+following\s+platform\s+tag:\s+"([^"]+)"', shown)
    assert found, shown
    assert found.group(1) == wheel_tag(wheel)
    # The symbol versions alone allow no lower tag than the one given.
    constrained = re.search(r'constrains\s+the\s+platform\s+tag\s+to\s+"([^"]+)"', shown)
    assert constrained and constrained.group(1) == wheel_tag(wheel), shown


def test_installed_modules_work_outside_the_source_tree(venv, hide_system_gmp, tmp_path):
    check_use(venv, tmp_path, **hide_system_gmp)


# Proves first that the machine's GMP cannot be found in this process, then which GMP the modules use.
GMP_IN_USE = r"""
import ctypes
try:
    ctypes.CDLL("libgmp.so.10")
except OSError:
    pass
else:
    raise SystemExit("the machine's GMP is still reachable")
import vorlax_io, vorlax_sys
print(*sorted({line.split()[-1] for line in open("/proc/self/maps") if "/libgmp" in line}), sep="\n")
"""


def test_gmp_comes_from_the_wheel(venv, hide_system_gmp, tmp_path):
    result = run([venv, "-c", GMP_IN_USE], cwd=tmp_path, env=clean_environment(**hide_system_gmp))
    site = run([venv, "-c", "import sysconfig; print(sysconfig.get_path('platlib'))"]).stdout.strip()
    mapped = [pathlib.Path(path) for path in result.stdout.split()]
    assert len(mapped) == 1, result.stdout
    assert mapped[0].parent == pathlib.Path(site) / "vorlax_stdlib.libs", result.stdout


def test_mypy_finds_the_installed_stubs(venv, tmp_path):
    sample = tmp_path / "sample.py"
    sample.write_text("import vorlax_io\nvorlax_io.prnt('x')\nvorlax_io.print('x', sep=1)\n")
    result = subprocess.run([sys.executable, "-m", "mypy", "--python-executable", str(venv), "--no-incremental",
                             "--config-file", os.devnull, "--cache-dir", str(tmp_path / "cache"), sample.name],
                            cwd=tmp_path, env=clean_environment(), capture_output=True, text=True, timeout=600)
    flagged = re.findall(r"^sample\.py:(\d+): error: (.*)$", result.stdout, re.M)
    assert [line for line, _ in flagged] == ["2", "3"], result.stdout + result.stderr
    assert 'no attribute "prnt"' in flagged[0][1]
