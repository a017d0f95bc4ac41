"""Reference-leak check for the CPython modules, run under the debug interpreter python3.14d.

    python3.14d tests/refleaks/check_refleaks.py <lib-dir> <test file or pattern>...

Imports the modules from <lib-dir> (the debug-interpreter build, build/lib-pydebug), collects the
given pytest files (patterns such as tests/python/test_io_*.py are expanded here) once, then runs every collected test in rounds within the same process. After
each round it collects garbage and reads sys.gettotalrefcount(). The first rounds warm up caches
(interned strings, type caches, lazily imported modules); after them, every round must leave the
total unchanged. A function that loses track of a reference grows the total by the same amount
every round, which is what fails the check. Exit status 0 when no leak shows, 1 otherwise.
"""
import array
import gc
import glob
import os
import sys

WARMUP_ROUNDS = 4
CHECKED_ROUNDS = 4


def settle():
    """Drops what caches hold between rounds, so only lost references remain counted."""
    sys._clear_internal_caches()
    gc.collect()
    gc.collect()


class RepeatedRounds:
    """A pytest plug-in that replaces the normal run by repeated rounds over the collected tests."""

    def __init__(self):
        # An array of machine integers: storing into it keeps no objects alive, so recording
        # the totals does not itself change them.
        self.totals = array.array("q", [0] * (WARMUP_ROUNDS + CHECKED_ROUNDS + 1))
        self.rounds = 0
        self.failures = []

    def pytest_runtestloop(self, session):
        from _pytest.runner import runtestprotocol

        if not session.items:
            self.failures.append("no tests collected")
            return True
        for round_index in range(len(self.totals)):
            for item in session.items:
                reports = runtestprotocol(item, log=False, nextitem=None)
                self.failures += [f"{item.nodeid}: {report.when} failed" for report in reports if report.failed]
                item._report_sections.clear()  # captured output kept per run would count as growth
            settle()
            self.totals[round_index] = sys.gettotalrefcount()
            self.rounds += 1
            if self.failures:
                break
        return True


def main():
    lib_dir = sys.argv[1]
    test_files = sorted({path for pattern in sys.argv[2:] for path in glob.glob(pattern)})
    os.environ["VORLAX_LIB_DIR"] = lib_dir
    import pytest

    plugin = RepeatedRounds()
    status = pytest.main(["-q", "-s", "-p", "no:cacheprovider", "-p", "no:logging", *test_files], plugins=[plugin])
    if plugin.failures or status not in (0, pytest.ExitCode.OK):
        print("tests failed under the debug interpreter:", *plugin.failures[:20], sep="\n  ")
        return 1
    totals = plugin.totals.tolist()
    deltas = [after - before for before, after in zip(totals, totals[1:])]
    checked = deltas[WARMUP_ROUNDS:]
    print(f"total reference count after each round: {totals}")
    print(f"growth per round: {deltas} (the last {CHECKED_ROUNDS} must be 0)")
    if any(checked):
        print("reference leak: the total reference count changes from round to round")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
