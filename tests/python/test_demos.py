"""The two demos of scripts/demo.sh still run to their chosen end: exit status 3, everything released."""
import os
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).parents[2]
BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", ROOT / "build"))


def test_host_demo_runs_to_its_exit_status(tmp_path):
    run = subprocess.run([str(BUILD / "bin" / "vxhost"), "run", "--check-leaks", str(ROOT / "examples" / "demo.vx"),
                          "one", "two"], cwd=tmp_path, capture_output=True, text=True, timeout=60)
    assert run.returncode == 3, run.stderr
    assert run.stderr == ""
    assert f"argv: [{str(ROOT / 'examples' / 'demo.vx')!r}, 'one', 'two']" in run.stdout
    assert "line 2: second line, é\n" in run.stdout
    assert "not reached" not in run.stdout


def test_python_demo_runs_to_its_exit_status(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.environ.get("VORLAX_LIB_DIR", str(BUILD / "lib")))
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "demo.py"), "one", "two"], cwd=tmp_path,
                         env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 3, run.stderr
    assert "line 2: second line, é\n" in run.stdout
    assert "platform: linux\n" in run.stdout
    assert "not reached" not in run.stdout
