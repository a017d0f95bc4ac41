"""Instruction counts of bench_pyio.py's print rows, ours and the builtin's, under callgrind: a count
does not move with the load of a shared machine as a time does. The cases:

    file      print(12345, 'abc', 2.5, file=StringIO())
    stdout    print(i) with sys.stdout set to a StringIO (the lookup of sys.stdout on every call)
    str       print('hello') with sys.stdout set to a StringIO

    .deps/py314/usr/bin/python3.14 bench/count_pyprint.py [LIB_DIR] [CALLS] [CASE...]

runs this file under valgrind once per case and side with CALLS calls and once with none, and prints
for each the instructions per call of the whole loop iteration (the difference of the two runs over
CALLS) and of the print function alone (its inclusive cost, when valgrind finds its symbol), and
the ratios ours / builtin. `--side ours|builtin CASE CALLS LIB_DIR` runs one side's loop without
valgrind, which is what the runs under valgrind do. The interpreter's builtin_print is named only
when valgrind finds its debug file: set VALGRIND_DEBUGINFO to a folder (valgrind's
--extra-debuginfo-path) in which that file sits at the interpreter's own folder, under the name in
its .gnu_debuglink (for .deps/py314: a link from DIR/<the folder of python3.14>/<that name> to the
file of the same build id under .deps/py314/usr/lib/debug/.build-id). The loop's counts need no
symbols. It measures and prints only.
"""
import builtins
import io
import os
import pathlib
import re
import subprocess
import sys
import tempfile

VALUES = (12345, "abc", 2.5)
RESET_EVERY = 5000  # bench_pyio.py empties the stream before each round of 5,000 calls
FUNCTIONS = {"ours": r"vorlax::io_python::print\(", "builtin": r"\bbuiltin_print\b"}
CASES = {
    "file": f"print{VALUES} to io.StringIO",
    "stdout": "print(i) via sys.stdout set to io.StringIO",
    "str": "print('hello') via sys.stdout set to io.StringIO",
}


def run_side(side, case, calls, lib_dir):
    sys.path.insert(0, str(lib_dir))
    import vorlax_io

    function = vorlax_io.print if side == "ours" else builtins.print
    stream = io.StringIO()

    def run(count):  # the shapes of bench_pyio.py's loops
        if case == "file":
            for _ in range(count):
                function(*VALUES, file=stream)
            return
        saved, sys.stdout = sys.stdout, stream
        try:
            if case == "stdout":
                for i in range(count):
                    function(i)
            else:
                for _ in range(count):
                    function("hello")
        finally:
            sys.stdout = saved

    run(200)  # warm-up: specialised bytecode, the module's remembered names
    done = 0
    while done < calls:
        stream.seek(0)
        stream.truncate()
        count = min(RESET_EVERY, calls - done)
        run(count)
        done += count


def counted(side, case, calls, lib_dir, folder):
    """(total instructions, inclusive instructions of the print function or None) of one run."""
    out = os.path.join(folder, f"{side}-{case}-{calls}.out")
    command = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"]
    if os.environ.get("VALGRIND_DEBUGINFO"):
        command.append(f"--extra-debuginfo-path={os.environ['VALGRIND_DEBUGINFO']}")
    command += [sys.executable, __file__, "--side", side, case, str(calls), str(lib_dir)]
    subprocess.run(command, check=True, capture_output=True)
    report = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out],
                            check=True, capture_output=True, text=True).stdout
    total = int(re.search(r"^\s*([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", report, re.M).group(1).replace(",", ""))
    inclusive = None
    for line in report.splitlines():
        found = re.match(r"^\s*([\d,]+) ", line)
        if found and re.search(FUNCTIONS[side], line):
            inclusive = max(inclusive or 0, int(found.group(1).replace(",", "")))
    return total, inclusive


def main():
    if sys.argv[1:2] == ["--side"]:
        run_side(sys.argv[2], sys.argv[3], int(sys.argv[4]), pathlib.Path(sys.argv[5]))
        return
    lib_dir = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1] / "build" / "lib")
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    cases = sys.argv[3:] or list(CASES)
    ratios = []
    with tempfile.TemporaryDirectory() as folder:
        for case in cases:
            rows = {}
            for side in ("ours", "builtin"):
                base, _ = counted(side, case, 0, lib_dir, folder)
                total, inclusive = counted(side, case, calls, lib_dir, folder)
                per_iteration = (total - base) / calls
                per_call = inclusive / (calls + 200) if inclusive else None  # the warm-up's calls are in it too
                rows[side] = (per_iteration, per_call)
                shown = f"{per_call:8.0f}" if per_call else "       ?"
                print(f"{CASES[case]:<50} {side:<7}  loop iteration {per_iteration:8.0f}   print function {shown}"
                      "   instructions per call")
            ratios.append(f"  instructions per loop iteration, {CASES[case]}, vorlax_io / builtin = "
                          f"{rows['ours'][0] / rows['builtin'][0]:.3f}")
            if rows["ours"][1] and rows["builtin"][1]:
                ratios.append(f"  instructions per print function, {CASES[case]}, vorlax_io / builtin = "
                              f"{rows['ours'][1] / rows['builtin'][1]:.3f}")
    print("\nratios (ours / peer, lower is better):")
    print("\n".join(ratios))


if __name__ == "__main__":
    main()
