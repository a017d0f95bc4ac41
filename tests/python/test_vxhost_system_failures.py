"""Failures of the system under vxhost and the io plug-in.

Standard output or standard error that cannot be written: text that io holds and cannot write out at
the end, a value the tool cannot show, a result of `call`. Each ends with a message (where standard
error still works) and status 1, never with status 0 and text lost.

close(2) itself failing (EIO, as on a network file system when data did not reach the file): an
explicit close() or __exit__ reports it; a release and the end of the run ignore it."""
import os
import pathlib
import subprocess

import pytest

BUILD = pathlib.Path(os.environ.get("VORLAX_BUILD_DIR", pathlib.Path(__file__).parents[2] / "build"))
VXHOST = BUILD / "bin" / "vxhost"
FAILING_CLOSE = os.environ.get("VORLAX_FAILING_CLOSE", str(BUILD / "tests" / "libvorlax_failing_close.so"))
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


CLOSE_FAILS = "IOError: close failed: Input/output error (os error 5)"


@pytest.mark.parametrize("statements, shown", [
    ("f = io.open('close-fails.txt', 'w')\nn = f.write('kept')\n! f.close()\nf.closed\n",
     f"error: {CLOSE_FAILS}\nTrue\n"),
    ("f = io.open('close-fails.txt', 'w')\n! f.__exit__(None, None, None)\nf.closed\n",
     f"error: {CLOSE_FAILS}\nTrue\n"),
    ("f = io.open('close-fails.txt', 'w')\nn = f.write('kept')\ndel f\nio.print('released')\n", "released\n"),
    ("f = io.open('close-fails.txt', 'w')\nn = f.write('kept')\nio.print('held to the end')\n", "held to the end\n"),
], ids=["close", "__exit__", "release", "end of the run"])
def test_a_failing_close_is_reported_by_an_explicit_close_only(statements, shown, tmp_path):
    (tmp_path / "s.vx").write_text(statements, encoding="utf-8")
    env = dict(os.environ)
    env["LD_PRELOAD"] = ":".join(p for p in (env.get("LD_PRELOAD"), FAILING_CLOSE) if p)
    run = subprocess.run([VXHOST, "run", "--check-leaks", "s.vx"], cwd=tmp_path, env=env, capture_output=True,
                         stdin=subprocess.DEVNULL, timeout=60)
    assert (run.stdout.decode(), run.stderr.decode(), run.returncode) == (shown, "", 0)
    # close(2) ran: the data written before it is in the file
    assert (tmp_path / "close-fails.txt").read_bytes() == (b"kept" if "write" in statements else b"")
