#!/usr/bin/env bash
# The example module as an author builds it: `cmake --install` of the build into a fresh prefix,
# then examples/module configured and built against that prefix alone (find_package(vorlax) and
# vorlax_add_module ... PYTHON), then the module run: its exports, a call and `inspect` through
# vxhost, a host-library program that loads it, and the same library imported into CPython 3.14
# (the same bodies under the CPython face). Each output must match tests/kit/example_module.expected;
# mypy's stubtest must find nothing in the stubs the build wrote; and the code the module guide
# quotes must be the example's.
#   example_module.sh SOURCE_DIR BUILD_DIR HOST_FLAGS PYTHON
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
# The example as the prefix installs it (share/doc/vorlax/examples/module), copied so that the
# build writes nothing into the prefix; nothing of the source tree is on any path.
cp -r "$work/prefix/share/doc/vorlax/examples/module" "$work/example"
# Under the sanitizer build the installed runtime is instrumented, so the C host and the modules
# (which link it) are built with the same sanitizers, and CPython, which is not, loads the
# sanitizer runtime first (as the project's own Python tests do).
host_flags=${3:-}
python=$4
if [ -n "$host_flags" ]; then
    export LD_PRELOAD="$(c++ -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0
fi
module_flags="-Wall -Wextra -Werror -pedantic-errors $host_flags"
cmake -S "$work/example" -B "$work/example-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DPython_EXECUTABLE="$python" \
      -DCMAKE_CXX_FLAGS="$module_flags" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $host_flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$host_flags" -DCMAKE_MODULE_LINKER_FLAGS="$host_flags" \
      > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/example-build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
module="$work/example-build/greet.so"
vxhost="$work/prefix/bin/vxhost"

{
    echo "== exports"
    nm -D --defined-only "$module" | awk '{print $NF}' | sort
    echo "== vxhost call"
    "$vxhost" call "$module" greet "'Ada'" "greeting='good day'"
    echo
    "$vxhost" call "$module" greet "'Ada'" "'extra'" || echo "(status $?)"
    echo "== vxhost inspect"
    "$vxhost" inspect "$module" | sed "s|$module|MODULE|"
    echo "== greet_host"
    "$work/example-build/greet_host" "$module"
    echo "== python"
    (cd "$work" && PYTHONPATH="$work/example-build" "$python" - <<'PY'
import inspect
import greet

print("greet.__all__ ->", greet.__all__)
print("greet.GREETING ->", repr(greet.GREETING))
print("signature ->", inspect.signature(greet.greet))
print("greet('Ada') ->", repr(greet.greet("Ada")))
print("greet('Ada', greeting='good day') ->", repr(greet.greet("Ada", greeting="good day")))
for call in ("greet.greet()", "greet.greet(5)", "greet.greet('Ada', colour='red')", "greet.counter(2**40)"):
    try:
        eval(call)
    except Exception as error:
        notes = getattr(error, "__notes__", [])
        print(f"{call} -> {type(error).__name__}: {error}" + "".join(f" [{note}]" for note in notes))
c = greet.counter(40)
print("type(c) ->", type(c).__module__ + "." + type(c).__qualname__)
print("c.add(2) ->", c.add(2))
print("c.add() ->", c.add())
print("c.value ->", c.value)
print("c.reset() ->", c.reset())
print("c.value ->", c.value)
del c
PY
    )
} > "$work/actual.out" 2>&1
diff -u "$source/tests/kit/example_module.expected" "$work/actual.out"

# The stubs written from the declarations match the imported module (mypy is in the interpreter's
# own packages, as for the project's typing tests).
(cd "$work" && MYPYPATH="$work/example-build" PYTHONPATH="$work/example-build" \
    "$python" -m mypy.stubtest --mypy-config-file /dev/null greet) > "$work/stubtest.out" 2>&1 \
    || { cat "$work/stubtest.out"; exit 1; }
grep -q "Success: no issues found in 1 module" "$work/stubtest.out" || { cat "$work/stubtest.out"; exit 1; }

# The module guide quotes the example: each of its cpp and cmake blocks must appear in the
# installed example word for word.
python3 - "$work/prefix/share/doc/vorlax/modules.md" "$work/example" <<'PY'
import pathlib, re, sys
guide, example = pathlib.Path(sys.argv[1]).read_text(), pathlib.Path(sys.argv[2])
sources = {"cpp": (example / "greet.cpp").read_text(), "cmake": (example / "CMakeLists.txt").read_text()}
blocks = re.findall(r"^```(cpp|cmake)\n(.*?)^```$", guide, re.M | re.S)
missing = [body for kind, body in blocks if body not in sources[kind]]
for body in missing:
    print("modules.md quotes what the example does not hold:\n" + body)
sys.exit(1 if missing or not blocks else 0)
PY
# A module with two kinds of handle (the kit's test module, every part of the kit in it) builds out
# of tree against the prefix alone too, answers through both faces and passes stubtest.
mkdir "$work/kit_words"
cp "$source/tests/kit/kit_words.cpp" "$work/kit_words/"
cat > "$work/kit_words/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(kit_words LANGUAGES CXX)
find_package(vorlax 0.1 CONFIG REQUIRED)
vorlax_add_module(NAME kit_words SOURCES kit_words.cpp PYTHON PYTHON_DEBUG "${CMAKE_BINARY_DIR}/pydebug")
CMAKE
cmake -S "$work/kit_words" -B "$work/kit_words-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DPython_EXECUTABLE="$python" -DCMAKE_CXX_FLAGS="$module_flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$host_flags" -DCMAKE_MODULE_LINKER_FLAGS="$host_flags" \
      > "$work/kit_words-configure.log" 2>&1 || { cat "$work/kit_words-configure.log"; exit 1; }
cmake --build "$work/kit_words-build" > "$work/kit_words-build.log" 2>&1 || { cat "$work/kit_words-build.log"; exit 1; }
native=$("$vxhost" run --plugin "$work/kit_words-build/kit_words.so" - <<'VX'
r = kit_words.reader('hello')
w = kit_words.writer()
r.read()
w.write('abc')
! w.read()
VX
)
expected_native=$(printf "%s\n" "'hello'" "3" "error: unknown method: w.read (members of w: write, text)")
[ "$native" = "$expected_native" ] || { echo "kit_words through vxhost:"; echo "$native"; exit 1; }
(cd "$work" && PYTHONPATH="$work/kit_words-build" "$python" -c "
import kit_words
r, w = kit_words.reader('hello'), kit_words.writer()
assert (r.read(), r.length, w.write('ab'), w.text) == ('hello', 5, 2, 'ab')
assert (type(r).__name__, type(w).__name__) == ('reader', 'writer')
") || exit 1
(cd "$work" && MYPYPATH="$work/kit_words-build" PYTHONPATH="$work/kit_words-build" \
    "$python" -m mypy.stubtest --mypy-config-file /dev/null kit_words) > "$work/kit_words-stubtest.out" 2>&1 \
    || { cat "$work/kit_words-stubtest.out"; exit 1; }
# The copy for the debug interpreter is compiled against its own headers (their pyconfig.h defines
# Py_DEBUG, so the reference helpers count: the release copy refers to none of them), and under
# python3.14d a loop of calls leaves the total reference count where it was.
debug_python="$(dirname "$python")/python3.14d"
if [ -x "$debug_python" ]; then
    debug_module=$(ls "$work/kit_words-build/pydebug/"kit_words.cpython-314d-*.so)
    # (grep reads nm's output through a process substitution: it stops at the first match, and nm,
    # cut off, must not fail the test under pipefail.)
    grep -q " _Py_INCREF_IncRefTotal$" <(nm -D "$debug_module") \
        || { echo "$debug_module was not compiled against the debug interpreter's headers"; exit 1; }
    if nm -D "$work/kit_words-build/kit_words.so" | grep -q "_Py_INCREF_IncRefTotal"; then
        echo "the release kit_words refers to the debug interpreter's reference counting"; exit 1
    fi
    (cd "$work" && PYTHONPATH="$work/kit_words-build/pydebug" "$debug_python" -c "
import gc, sys, kit_words
def round():
    for i in range(200):
        w = kit_words.writer(); w.write('x' * i); kit_words.echo({'a': [i, 2**70]}); del w
round(); gc.collect()
before = sys.gettotalrefcount()
round(); gc.collect()
after = sys.gettotalrefcount()
assert abs(after - before) < 10, (before, after)
") || exit 1
fi

echo "the example module builds against the installed prefix alone and runs through vxhost, the host library and CPython"
echo "a module with two kinds of handle builds from the prefix alone, answers in both faces and passes stubtest"
