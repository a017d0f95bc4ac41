# Calls the stubs must accept, checked with mypy --strict; each assert_type pins a result type.
import io
import sys
from typing import IO, Any, BinaryIO, assert_type

import vorlax_io
import vorlax_sys


class Collector:
    def __init__(self) -> None:
        self.parts: list[str] = []

    def write(self, text: str) -> int:
        self.parts.append(text)
        return len(text)


def outputs(sink: Collector) -> None:
    assert_type(vorlax_io.print(1, "a", None, sep="-", end="!\n", file=sys.stdout, flush=True), None)
    vorlax_io.print("x", file=sink)  # print does not flush by default: write() is enough
    vorlax_io.write("x", file=sink, flush=False)
    vorlax_io.writeln("x", file=sys.stderr)
    vorlax_io.eprint("x", sep="", end="", flush=False)


def files(path: str) -> None:
    assert_type(vorlax_io.open(path), io.TextIOWrapper)
    assert_type(vorlax_io.open(path, "w", encoding="utf-8", newline=None, closefd=True), io.TextIOWrapper)
    assert_type(vorlax_io.open(path, "rb"), io.BufferedReader)
    assert_type(vorlax_io.open(path, "wb"), io.BufferedWriter)
    assert_type(vorlax_io.open(path, "r+b"), io.BufferedRandom)
    assert_type(vorlax_io.open(path, "rb", buffering=0), io.FileIO)
    assert_type(vorlax_io.open(path, "rb", 4096), BinaryIO)
    mode: str = "r"
    assert_type(vorlax_io.open(path, mode), IO[Any])
    assert_type(vorlax_io.open(3, closefd=False, opener=None), io.TextIOWrapper)
    with vorlax_io.open(path, "a") as handle:
        handle.write("line\n")


def console() -> str:
    return vorlax_io.input() + vorlax_io.input(prompt="> ")


def process() -> int:
    assert_type(vorlax_sys.argv, list[str])
    assert_type(vorlax_sys.environ, dict[str, str])
    assert_type(vorlax_sys.cpu_count, int)
    names: list[str] = [vorlax_io.PROTOCOL, vorlax_io.VERSION, vorlax_sys.PROTOCOL, vorlax_sys.executable,
                        vorlax_sys.version, vorlax_sys.platform]
    if not names:
        return 0
    vorlax_sys.exit("bye")  # NoReturn: no return statement is missing after it
