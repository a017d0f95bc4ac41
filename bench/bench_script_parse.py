"""vxhost's script parser on very wide literals, beside CPython compiling the same text.

Run after building, from the repository root:

    .deps/py314/usr/bin/python3.14 bench/bench_script_parse.py [build] [ENTRIES...]

For each size, a dict literal of that many int: int entries is written to a script whose last line
does not parse, so vxhost parses everything and runs nothing (status 2); the peer is
`compile()` of the same literal in a fresh CPython process. Both sides are timed as whole
processes in alternating rounds, and the best CPU time (user + system) of each is printed with the
ratio ours / peer. It also shows that the time grows linearly with the size. It measures and
prints only; nothing passes or fails on a time.
"""
import os
import pathlib
import subprocess
import sys
import tempfile

BUILD = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[1] / "build")
SIZES = [int(n) for n in sys.argv[2:]] or [100_000, 1_000_000]
ROUNDS = 3


def cpu_seconds(command):
    """User plus system CPU time of one child process running `command`."""
    before = os.times()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    after = os.times()
    return (after.children_user - before.children_user) + (after.children_system - before.children_system)


def main():
    ratios = []
    with tempfile.TemporaryDirectory() as folder:
        for entries in SIZES:
            literal = "d = {" + ", ".join(f"{i}: {i}" for i in range(entries)) + "}\n"
            script = pathlib.Path(folder, f"wide{entries}.vx")
            script.write_text(literal + "x = [\n")
            source = pathlib.Path(folder, f"wide{entries}.py")
            source.write_text(literal)
            ours = [str(BUILD / "bin" / "vxhost"), "run", str(script)]
            peer = [sys.executable, "-c", f"compile(open({str(source)!r}).read(), 'wide', 'exec')"]
            ours_best = peer_best = float("inf")
            for _ in range(ROUNDS):
                ours_best = min(ours_best, cpu_seconds(ours))
                peer_best = min(peer_best, cpu_seconds(peer))
            print(f"dict literal of {entries:>9,} entries   vxhost parse {ours_best:6.2f} s   "
                  f"CPython compile {peer_best:6.2f} s   ratio {ours_best / peer_best:5.2f}")
            ratios.append((f"vxhost parse, dict literal of {entries} entries", "CPython compile", ours_best / peer_best))
    # The closing section in the form every benchmark ends with (scripts/bench.sh collects it).
    print("\nratios (ours / peer, lower is better):")
    for ours, peer, ratio in ratios:
        print(f"  {ours} / {peer} = {ratio:.3f}")


if __name__ == "__main__":
    main()
