"""The tour of examples/demo.vx through the CPython face of the same two libraries.

    PYTHONPATH=build/lib .deps/py314/usr/bin/python3.14 examples/demo.py one two
"""
import vorlax_io as io
import vorlax_sys as sys

io.print("== values of every kind, as io.print writes them")
io.print(None, True, False, 42, -7, 70368744177664, 0xFFFF_FFFF_FFFF_FFFF_FFFF)
io.print(3.14, 1e100, 1.5e-7, -0.0, float("inf"), float("-inf"), float("nan"), 2j, 1 + 2j, -1.5 - 0.5j)
io.print("text", b"by\x00tes\xff", (1, "one"), (), [1, 2.0, "three"], {"a": 1, "b": [2]}, {1, 2}, set())

io.print("== a file, written and read back line by line")
f = io.open("vorlax-demo.txt", "w")
io.print("characters written:", f.write("first line\n"), f.write("second line, é\n"), f.write(str(3)),
         f.write(" is written as its text\n"))
f.close()
io.print("closed:", f.closed)
with io.open("vorlax-demo.txt") as f:
    io.print("reading", f.name)
    for number, line in enumerate(f, 1):
        io.print(f"line {number}:", line, end="")

io.print("== errors come back as Python exceptions")
for attempt in (lambda: io.print("x", sep=5), lambda: io.open("no-such-file.txt")):
    try:
        attempt()
    except Exception as error:
        io.print(f"{type(error).__name__}: {error}")

io.print("== the process, as sys sees it")
# vorlax_sys.argv is the process's whole argument vector, so the interpreter comes first.
io.print("argv:", sys.argv)
io.print("platform:", sys.platform)
io.print("cpu_count:", sys.cpu_count)
io.print("version:", sys.version)
io.print("== and an exit status of our choosing: 3")
sys.exit(3)
io.print("not reached")
