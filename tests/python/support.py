"""What the pytest files share: a recording stream, and reads from a child process that cannot hang."""
import os
import select
import signal
import time

import pytest


class Recorder:
    """A stream that records every call made on it: `calls` in order, `texts` the written texts."""

    def __init__(self):
        self.calls = []

    def write(self, text):
        self.calls.append(("write", text))
        return len(text)

    def flush(self):
        self.calls.append(("flush",))

    @property
    def texts(self):
        return [call[1] for call in self.calls if call[0] == "write"]


def read_until(fd, wanted, timeout, what="the child", seen=b""):
    """Reads descriptor `fd` (a pipe or a pseudo-terminal) until `wanted` has come; answers what came
    up to and including it and what came after it. Fails the test when `timeout` seconds pass first
    or the writer closes its end before it."""
    deadline = time.monotonic() + timeout
    while wanted not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            pytest.fail(f"{what} did not write {wanted!r} within {timeout} s; it wrote {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # a pseudo-terminal whose other side has closed
                chunk = b""
            if not chunk:
                pytest.fail(f"{what} closed its output before {wanted!r}; it wrote {seen!r}")
            seen += chunk
    shown, _, rest = seen.partition(wanted)
    return shown + wanted, rest


def wait_for_exit(pid, timeout, what="the child"):
    """The exit code of child `pid` once it has ended (-N for signal N); a child still running after
    `timeout` seconds is killed and the test fails."""
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done != 0:
            return os.waitstatus_to_exitcode(status)
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            pytest.fail(f"{what} had not ended after {timeout} s and was killed")
        time.sleep(0.02)
