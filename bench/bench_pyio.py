"""vorlax_io under CPython 3.14 against the builtins it stands in for, side by side.

Run after building, from the repository root:

    .deps/py314/usr/bin/python3.14 bench/bench_pyio.py [build/lib]

Each case times our function and its peer in alternating rounds of the same process and prints
the best time per call of each and the ratio ours / peer (below 1 means ours is faster). It
measures and prints only; nothing passes or fails on a time.
"""
import builtins
import io
import os
import pathlib
import sys
import tempfile
import time

LIB_DIR = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1] / "build" / "lib")
sys.path.insert(0, str(LIB_DIR))
import vorlax_io  # noqa: E402

ROUNDS = 40
RATIOS = []  # (ours, peer, ratio) of every case, printed again at the end


def best_per_call(run, calls):
    start = time.perf_counter()
    run(calls)
    return (time.perf_counter() - start) / calls


def compare(name, ours, peer, calls, reset=lambda: None):
    """Best time per call of each side over ROUNDS alternating rounds of `calls` calls each."""
    ours_best = peer_best = float("inf")
    for _ in range(ROUNDS):  # alternate, so drift on the machine hits both sides alike
        reset()
        ours_best = min(ours_best, best_per_call(ours, calls))
        reset()
        peer_best = min(peer_best, best_per_call(peer, calls))
    print(f"{name:<48} ours {ours_best * 1e9:8.0f} ns   peer {peer_best * 1e9:8.0f} ns   ratio {ours_best / peer_best:5.2f}")
    RATIOS.append((f"vorlax_io {name}", "builtin", ours_best / peer_best))


def print_cases(label, make_stream):
    stream = make_stream()

    def reset():
        stream.seek(0)
        stream.truncate()

    def calls(function, *values, **options):
        def run(count):
            for _ in range(count):
                function(*values, file=stream, **options)
        return run

    for case, values, options in (
        ("one str", ("hello",), {}),
        ("three values", ("x", 1, 2.5), {}),
        ("(i, 'abc', 2.5)", (12345, "abc", 2.5), {}),
        ("sep and end", ("a", "b", "c"), {"sep": ", ", "end": "!\n"}),
    ):
        compare(f"print {case} to {label}", calls(vorlax_io.print, *values, **options),
                calls(builtins.print, *values, **options), 5000, reset)

    # Through sys.stdout, which both look up on every call.
    def through_stdout(function, value):
        def run(count):
            saved, sys.stdout = sys.stdout, stream
            try:
                for i in range(count):
                    function(value if value is not None else i)
            finally:
                sys.stdout = saved
        return run

    # The same call with the stream given: what is left of the rows above without the lookup.
    def numbers_to_file(function):
        def run(count):
            for i in range(count):
                function(i, file=stream)
        return run

    compare(f"print one str via sys.stdout set to {label}", through_stdout(vorlax_io.print, "hello"),
            through_stdout(builtins.print, "hello"), 5000, reset)
    compare(f"print(i) via sys.stdout set to {label}", through_stdout(vorlax_io.print, None),
            through_stdout(builtins.print, None), 5000, reset)
    compare(f"print(i) to {label}", numbers_to_file(vorlax_io.print), numbers_to_file(builtins.print), 5000, reset)


def open_cases(folder):
    path = os.path.join(folder, "bench.txt")
    with builtins.open(path, "w") as file:
        file.write("line\n")

    def opens(function, *args, **options):
        def run(count):
            for _ in range(count):
                function(path, *args, **options).close()
        return run

    compare("open read, close", opens(vorlax_io.open), opens(builtins.open), 500)
    compare("open 'r' encoding='utf-8', close", opens(vorlax_io.open, "r", encoding="utf-8"),
            opens(builtins.open, "r", encoding="utf-8"), 500)
    compare("open 'rb', close", opens(vorlax_io.open, "rb"), opens(builtins.open, "rb"), 500)


def main():
    print(f"CPython {sys.version.split()[0]}, vorlax_io from {LIB_DIR}")
    print_cases("io.StringIO", io.StringIO)
    with tempfile.TemporaryDirectory() as folder:
        # A write-only file is what sys.stdout usually is; a 'w+' file's own write costs more (it
        # also keeps what it wrote readable), which hides the cost of the lookup beside it.
        with builtins.open(os.path.join(folder, "out.txt"), "w", encoding="utf-8") as file:
            print_cases("a write-only text file", lambda: file)
        with builtins.open(os.path.join(folder, "out-plus.txt"), "w+", encoding="utf-8") as file:
            print_cases("a 'w+' text file", lambda: file)
        open_cases(folder)
    # The closing section in the form every benchmark ends with (scripts/bench.sh collects it).
    print("\nratios (ours / peer, lower is better):")
    for ours, peer, ratio in RATIOS:
        print(f"  {ours} / {peer} = {ratio:.3f}")


if __name__ == "__main__":
    main()
