"""Drives one side of the print-to-StringIO comparison for an instruction count under callgrind.

    valgrind --tool=callgrind --extra-debuginfo-path=.deps/py314/usr/lib/debug \\
        .deps/py314/usr/bin/python3.14 bench/count_pyprint.py ours|builtin [CALLS] [LIB_DIR]

Each side makes CALLS calls of print(i, 'abc', 2.5, file=stream) on one io.StringIO, emptied every
1,000 calls as bench_pyio.py empties it between rounds. Read the inclusive cost of the print
function itself (vorlax::io_python::print or builtin_print) with callgrind_annotate --inclusive=yes
and divide by CALLS. The side "none" runs the same loop without a call, to show the loop's share.
"""
import builtins
import io
import pathlib
import sys

side = sys.argv[1]
CALLS = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
LIB_DIR = pathlib.Path(sys.argv[3] if len(sys.argv) > 3 else pathlib.Path(__file__).parents[1] / "build-rel" / "lib")
sys.path.insert(0, str(LIB_DIR))
import vorlax_io  # noqa: E402

function = {"ours": vorlax_io.print, "builtin": builtins.print, "none": None}[side]
stream = io.StringIO()


def run(count):
    for i in range(count):
        if i % 1000 == 0:
            stream.seek(0)
            stream.truncate()
        if function is not None:
            function(i, "abc", 2.5, file=stream)


run(200)  # warm-up: specialised bytecode, the module's remembered names
run(CALLS)
