"""What vxhost does when its standard output or standard error cannot be written: text that io
holds and cannot write out at the end, a value the tool cannot show, a result of `call`. Each ends
with a message (where standard error still works) and status 1, never with status 0 and text lost."""
import os
import pathlib
import subprocess

import pytest

BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
VXHOST = BUILD / "bin" / "vxhost"
FULL = "No space left on device (os error 28)"

# (statements, the descriptor that fails, the expected standard error with {script} for the path)
SCRIPT_CASES = {
    "last partial line": ("io.print('x', end='')\n", 1, f"{{script}}: error: IOError: write failed: {FULL}\n"),
    "a line is its statement's error": ("io.print('x')\n", 1, f"{{script}}:1:1: error: IOError: print failed: {FULL}\n"),
    "partial line before a shown value": ("io.print('x', end='')\n1\n", 1,
                                          f"{{script}}: error: IOError: write failed: {FULL}\n"),
    "a shown value": ("1\n", 1, "vxhost: cannot write to standard output: No space left on device\n"),
    "standard error, partial line": ("io.eprint('x', end='')\n", 2, None),
    "standard error, a line": ("io.eprint('x')\n", 2, None),
}


def run_with_full(command, descriptor, cwd):
    """Runs `command` with descriptor 1 or 2 on /dev/full (the other one captured)."""
    with open("/dev/full", "wb") as full:
        streams = {"stdout": full, "stderr": subprocess.PIPE} if descriptor == 1 else \
                  {"stdout": subprocess.PIPE, "stderr": full}
        return subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, timeout=60, **streams)


@pytest.mark.parametrize("case", SCRIPT_CASES)
def test_a_script_whose_output_cannot_be_written_fails(case, tmp_path):
    statements, descriptor, expected_error = SCRIPT_CASES[case]
    script = tmp_path / "s.vx"
    script.write_text(statements, encoding="utf-8")
    run = run_with_full([VXHOST, "run", "--check-leaks", "s.vx"], descriptor, tmp_path)
    assert run.returncode == 1
    if expected_error is not None:
        assert run.stderr.decode() == expected_error.format(script="s.vx")


def test_a_call_whose_text_cannot_be_written_out_fails(tmp_path):
    run = run_with_full([VXHOST, "call", "io", "print", "'x'", "end=''"], 1, tmp_path)
    assert run.returncode == 1
    assert run.stderr.decode() == f"vxhost call: error: IOError: write failed: {FULL}\n"


def test_a_last_partial_line_into_a_closed_pipe_fails(tmp_path):
    (tmp_path / "s.vx").write_text("io.print('x', end='')\n", encoding="utf-8")
    read_end, write_end = os.pipe()
    os.close(read_end)  # nobody reads: the write meets EPIPE (vxhost ignores SIGPIPE)
    try:
        run = subprocess.run([VXHOST, "run", "s.vx"], cwd=tmp_path, stdout=write_end, stderr=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, timeout=60)
    finally:
        os.close(write_end)
    assert run.returncode == 1
    assert run.stderr.decode() == "s.vx: error: IOError: write failed: Broken pipe (os error 32)\n"


def test_output_that_is_written_keeps_status_0(tmp_path):
    (tmp_path / "s.vx").write_text("io.print('x', end='')\n", encoding="utf-8")
    run = subprocess.run([VXHOST, "run", "s.vx"], cwd=tmp_path, capture_output=True, stdin=subprocess.DEVNULL,
                         timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"x", b"")
