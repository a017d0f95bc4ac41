# Each line marked with "# flagged" must draw a mypy error on that line, and no other line may.
import sys

import vorlax_io
import vorlax_sys


class WriteOnly:
    def write(self, text: str) -> int:
        return len(text)


vorlax_io.prnt("x")  # flagged: no such function
vorlax_io.print("x", sep=1)  # flagged: sep is a str
vorlax_io.print("x", end=None)  # flagged: unlike the builtin print, None is refused
vorlax_io.print("x", flush=1)  # flagged: flush is a bool
vorlax_io.print("x", file=WriteOnly(), flush=True)  # flagged: flushing needs flush()
vorlax_io.write("x", file=WriteOnly())  # flagged: write flushes by default
vorlax_io.eprint("x", file=sys.stderr)  # flagged: eprint has no file
vorlax_io.input(None)  # flagged: the prompt is a str
line: bytes = vorlax_io.input()  # flagged: input returns str
text: str = vorlax_io.open("f", "rb").read()  # flagged: binary modes read bytes
vorlax_io.open("f", closefd=0)  # flagged: closefd is a bool
vorlax_io.open()  # flagged: file is required
count: str = vorlax_sys.cpu_count  # flagged: an int
vorlax_sys.version = "1"  # flagged: a constant
vorlax_sys.exit(0)
print("unreachable")  # flagged: exit never returns
