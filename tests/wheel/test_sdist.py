"""A build from source without any package index: the source distribution made by
`python -m build --sdist`, installed with pip into a fresh venv that sees the build tools of the
private prefix (`--system-site-packages`, `--no-build-isolation`), then used from a folder outside
the source tree. pip compiles the libraries from scratch in a folder of its own."""
import re
import sys
import tarfile

import pytest

from distribution import MODULES, ROOT, SANITIZED, SANITIZED_REASON, check_use, install, make_venv, project_version, run

pytestmark = pytest.mark.skipif(SANITIZED, reason=SANITIZED_REASON)


@pytest.fixture(scope="module")
def sdist(tmp_path_factory):
    dist = tmp_path_factory.mktemp("dist")
    run([sys.executable, "-m", "build", "--sdist", "--no-isolation", "--outdir", dist, ROOT])
    [built] = dist.glob("*.tar.gz")
    return built


def members(sdist):
    """The paths in the archive, relative to its top folder."""
    top = f"vorlax_stdlib-{project_version()}"
    with tarfile.open(sdist) as archive:
        return {name.removeprefix(top + "/") for name in archive.getnames()}


def test_sdist_holds_the_sources_and_nothing_built(sdist):
    assert sdist.name == f"vorlax_stdlib-{project_version()}.tar.gz"
    names = members(sdist)
    for needed in ("pyproject.toml", "CMakeLists.txt", "PKG-INFO", "docs/python.md",
                   "src/io/functions.h", "include/vorlax/plugin.h",
                   "src/docgen/python_stubs_main.cpp", "include/vorlax/module/python_stubs.hpp",
                   "include/vorlax/module/python.hpp",
                   "src/io/python/vorlax_io.pyi.in", "src/sys/python/vorlax_sys.pyi.in"):
        assert needed in names, needed
    # Nothing from the private prefix, a build folder or a previous distribution.
    assert not [name for name in names if re.match(r"(\.deps|build[^/]*|dist|venv)(/|$)", name)]


def test_sdist_carries_no_fuzz_inputs(sdist):
    # The corpora, the seeds (folders or archives) and the regression inputs are for fuzzing only;
    # the fuzz targets' sources stay, as all sources do.
    names = members(sdist)
    inputs = sorted(name for name in names if re.match(r"tests/fuzz/(corpus|seeds|regressions)(/|$)", name))
    assert not inputs, f"{len(inputs)} fuzz inputs, e.g. {inputs[:5]}"
    for source in ("tests/fuzz/CMakeLists.txt", "tests/fuzz/fuzz_call.cpp", "tests/fuzz/fuzz_support.h"):
        assert source in names, source


def test_install_from_the_sdist_without_an_index(sdist, tmp_path):
    python = make_venv(tmp_path / "venv", "--system-site-packages")
    # Two compile jobs at most: the machines running the suite have few cores.
    result = install(python, "--no-build-isolation", "--no-deps", sdist, CMAKE_BUILD_PARALLEL_LEVEL="2")
    assert "Successfully installed vorlax-stdlib" in result.stdout, result.stdout
    work = tmp_path / "work"
    work.mkdir()
    check_use(python, work)
