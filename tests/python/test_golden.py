"""Golden runs of vxhost: every tests/golden/NAME.vx script (or NAME.cmd command line) is run and its
standard output, standard error and exit status are compared exactly with NAME.out, NAME.err and
NAME.status (a missing file means empty output, or status 0).

Scripts run with --check-leaks, so a run that leaves a value or a handle alive fails on its status.
Each runs in a fresh folder holding a copy of the script, with NAME.args as its arguments (one a
line) and NAME.in as its standard input when they exist. In .cmd files and in the expected texts,
{build} stands for the build folder and {golden} for tests/golden.

After a change that is meant to change what vxhost shows (a new io function appears in
`vxhost inspect io`, say), VORLAX_GOLDEN_UPDATE=1 writes what each case now does back into its
expected files instead of comparing; review the difference with git before committing it.

In the sanitizer build, vxhost runs with LeakSanitizer on (the pytest run itself has it off): a
block that the host or a plug-in never gives back makes the run end with status 1 and a report on
standard error, so the case fails.
"""
import os
import pathlib
import shlex
import shutil
import subprocess

import pytest

import declared

GOLDEN = pathlib.Path(__file__).parents[1] / "golden"
BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
VXHOST = BUILD / "bin" / "vxhost"

CASES = sorted(p for p in GOLDEN.iterdir() if p.suffix in (".vx", ".cmd"))


def host_environment(base=os.environ):
    """The environment for vxhost: the given one, with leak detection turned on when sanitized."""
    env = dict(base)
    if os.environ.get("VORLAX_SANITIZED"):
        options = [o for o in env.get("ASAN_OPTIONS", "").split(":") if o and not o.startswith("detect_leaks=")]
        env["ASAN_OPTIONS"] = ":".join(options + ["detect_leaks=1"])
    return env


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
        env=host_environment(),
        input=stdin_file.read_bytes() if stdin_file.exists() else b"",
        capture_output=True,
        timeout=60,
    )
    if os.environ.get("VORLAX_GOLDEN_UPDATE") == "1":
        update(case, run)
        return
    assert run.stdout.decode("utf-8", "replace") == expected(case, ".out")
    assert run.stderr.decode("utf-8", "replace") == expected(case, ".err")
    assert run.returncode == int(expected(case, ".status", "0").strip())


def update(case, run):
    """Writes the run's output and status as the case's expectations (an empty one as no file)."""
    texts = {".out": run.stdout.decode("utf-8", "replace"), ".err": run.stderr.decode("utf-8", "replace"),
             ".status": f"{run.returncode}\n" if run.returncode else ""}
    for suffix, text in texts.items():
        path = case.with_suffix(suffix)
        text = text.replace(str(BUILD), "{build}").replace(str(GOLDEN), "{golden}")
        if text:
            path.write_text(text, encoding="utf-8")
        elif path.exists():
            path.unlink()


def test_every_golden_case_has_its_expectations():
    assert CASES, "no golden cases found"
    for case in CASES:
        assert any(case.with_suffix(s).exists() for s in (".out", ".err", ".status")), case.name


# ---- what differs from run to run: checked by pattern -------------------------------------------


def test_run_hands_the_script_its_environment_without_the_tools_own_variable(tmp_path):
    script = tmp_path / "environ.vx"
    script.write_text("sys.environ\nsys.executable\nsys.cpu_count\n", encoding="utf-8")
    env = host_environment({key: value for key, value in os.environ.items() if key in ("LD_PRELOAD", "ASAN_OPTIONS")})
    env["GREETING"] = "hello"
    run = subprocess.run([str(VXHOST), "run", "--check-leaks", str(script)], env=env, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    environ, executable, cpu_count = run.stdout.splitlines()
    assert "'GREETING': 'hello'" in environ
    assert "VXHOST" not in environ
    assert executable == repr(str(VXHOST.resolve()))
    assert int(cpu_count) >= 1


def test_inspect_sys_shows_every_attribute_with_its_kind():
    run = subprocess.run([str(VXHOST), "inspect", "sys"], env=host_environment(), capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    functions = declared.function_names("vorlax_sys")
    functions_line = f"functions    {len(functions)}: {', '.join(functions)}"
    described = lines[:lines.index(functions_line)]  # the signatures come after the functions
    attributes = [line.split(" = ")[0].strip() for line in described if line.startswith("  ")]
    assert attributes == ["PROTOCOL", "argv", "environ", "platform", "executable", "version", "cpu_count"]
    assert f"  argv = [{str(VXHOST)!r}, 'inspect', 'sys']  (list, host value)" in lines
    assert "  platform = 'linux'  (str, host value)" in lines
    assert any(line.startswith("  environ = {") and line.endswith("(dict, host value)") for line in lines)
    assert any(line.startswith("  cpu_count = ") and line.endswith("(int, immediate)") for line in lines)
    tail = lines[lines.index(functions_line) + 1:]
    assert tail[:3] == ["callbacks    call", "not set      call_method, get_attr, release, has_attr",
                        "signatures   from vorlax_plugin_signatures, version 1"]
    assert [line.strip().split("(")[0] for line in tail[3:]] == functions
    assert "  exit(code=0)" in tail
