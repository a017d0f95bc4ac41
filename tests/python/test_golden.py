"""Golden runs of vxhost: every tests/golden/NAME.vx script (or NAME.cmd command line) is run and its
standard output, standard error and exit status are compared exactly with NAME.out, NAME.err and
NAME.status (a missing file means empty output, or status 0).

Scripts run with --check-leaks, so a run that leaves a value or a handle alive fails on its status.
Each runs in a fresh folder holding a copy of the script, with NAME.args as its arguments (one a
line) and NAME.in as its standard input when they exist. In .cmd files and in the expected texts,
{build} stands for the build folder and {golden} for tests/golden.
"""
import os
import pathlib
import shlex
import shutil
import subprocess

import pytest

GOLDEN = pathlib.Path(__file__).parents[1] / "golden"
BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
VXHOST = BUILD / "bin" / "vxhost"

CASES = sorted(p for p in GOLDEN.iterdir() if p.suffix in (".vx", ".cmd"))


def expected(case, suffix, default=""):
    path = case.with_suffix(suffix)
    text = path.read_text(encoding="utf-8") if path.exists() else default
    return text.replace("{build}", str(BUILD)).replace("{golden}", str(GOLDEN))


def command_for(case, workdir):
    if case.suffix == ".vx":
        shutil.copy(case, workdir / case.name)
        args_file = case.with_suffix(".args")
        args = args_file.read_text(encoding="utf-8").splitlines() if args_file.exists() else []
        return [str(VXHOST), "run", "--check-leaks", case.name, *args]
    return [str(VXHOST), *shlex.split(expected(case, ".cmd"))]


@pytest.mark.parametrize("case", CASES, ids=[c.name for c in CASES])
def test_golden(case, tmp_path):
    stdin_file = case.with_suffix(".in")
    run = subprocess.run(
        command_for(case, tmp_path),
        cwd=tmp_path,
        input=stdin_file.read_bytes() if stdin_file.exists() else b"",
        capture_output=True,
        timeout=60,
    )
    assert run.stdout.decode("utf-8", "replace") == expected(case, ".out")
    assert run.stderr.decode("utf-8", "replace") == expected(case, ".err")
    assert run.returncode == int(expected(case, ".status", "0").strip())


def test_every_golden_case_has_its_expectations():
    assert CASES, "no golden cases found"
    for case in CASES:
        assert any(case.with_suffix(s).exists() for s in (".out", ".err", ".status")), case.name
