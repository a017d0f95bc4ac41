#!/usr/bin/env bash
# The example module as an author builds it: `cmake --install` of the build into a fresh prefix,
# then examples/module configured and built against that prefix alone (find_package(vorlax) and
# vorlax_add_module), then the module run: its exports, a call and `inspect` through vxhost, and
# a host-library program that loads it. Each output must match tests/kit/example_module.expected,
# and the code the module guide quotes must be the example's.
#   example_module.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
# The example as the prefix installs it (share/doc/vorlax/examples/module), copied so that the
# build writes nothing into the prefix; nothing of the source tree is on any path.
cp -r "$work/prefix/share/doc/vorlax/examples/module" "$work/example"
# Under the sanitizer build, the C host (which links the instrumented host library) is built with
# the same sanitizers; the module stays plain, as a plug-in loaded into an instrumented process can.
host_flags=${3:-}
cmake -S "$work/example" -B "$work/example-build" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror -pedantic-errors" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $host_flags" \
      -DCMAKE_EXE_LINKER_FLAGS="$host_flags" \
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
} > "$work/actual.out" 2>&1
diff -u "$source/tests/kit/example_module.expected" "$work/actual.out"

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
echo "the example module builds against the installed prefix alone and runs through vxhost and the host library"
