#!/usr/bin/env bash
# Sets everything up, builds, and runs the demo twice over the same two libraries:
#   1. the host tool (the stand-in for the vorlax VM) runs examples/demo.vx against the native
#      plug-ins vorlax_io and vorlax_sys;
#   2. CPython 3.14 runs examples/demo.py, importing the same files as extension modules.
# Both end with exit status 3, chosen by the demos; this script fails if either does not.
# It sets up and builds only what the demos run, the two libraries and vxhost, and the host library,
# so that `cmake --install` works right after; not the tests and the benchmarks (scripts/test.sh
# adds those).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-"$here/build"}
"$here/scripts/setup.sh" demo
cmake -S "$here" -B "$build_dir" -G Ninja -DVORLAX_TESTS=OFF -DVORLAX_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" --target vorlax_io vorlax_sys vorlax_host_tool vorlax_host_shared
python="$here/.deps/py314/usr/bin/python3.14"

# The demos write a small file into the current folder: give them a scratch one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

if [ -t 1 ]; then
    banner() { printf '\n\033[1m%s\033[0m\n' "$*"; }
else
    banner() { printf '\n%s\n' "$*"; }
fi

banner "\$ vxhost run examples/demo.vx one two"
set +e
"$build_dir/bin/vxhost" run "$here/examples/demo.vx" one two
host_status=$?
set -e
banner "vxhost exit status: $host_status"

banner "\$ PYTHONPATH=build/lib python3.14 examples/demo.py one two"
set +e
PYTHONPATH="$build_dir/lib" "$python" "$here/examples/demo.py" one two
python_status=$?
set -e
banner "python3.14 exit status: $python_status"

banner "Try it yourself:"
cat <<TEXT
  $build_dir/bin/vxhost inspect io
  $build_dir/bin/vxhost call io print "'hello'" 42 sep="', '"
  $build_dir/bin/vxhost run            (statements from the keyboard; Ctrl-D ends)
TEXT

if [ "$host_status" -ne 3 ] || [ "$python_status" -ne 3 ]; then
    echo "demo.sh: a demo did not end with its chosen exit status 3" >&2
    exit 1
fi
