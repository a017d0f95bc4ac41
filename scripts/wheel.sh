#!/usr/bin/env bash
# Sets up what it uses (scripts/setup.sh wheel), then builds the Python wheel of vorlax_io and
# vorlax_sys into DIST_DIR (default: dist).
# The build tools (build, scikit-build-core) come from the project's CPython prefix, so nothing is
# fetched: `--no-isolation`. Extra arguments go to `python -m build`, for example
# -Cbuild-dir=PATH for another CMake build folder than build/wheel.
#
# The wheel that CMake builds links the machine's GMP and is tagged linux_x86_64: it would install
# on this machine only. auditwheel repairs it: GMP (and any other library outside the manylinux
# policy) is copied into the wheel's vorlax_stdlib.libs folder, the modules find it there through
# their RPATH, and the wheel gets the lowest manylinux tag that the C and C++ libraries it still
# takes from the system allow. Only the repaired wheel lands in DIST_DIR.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh" wheel
python="$here/.deps/py314/usr/bin/python3.14"
dist=${DIST_DIR:-"$here/dist"}
built=$(mktemp -d)
trap 'rm -rf "$built"' EXIT
"$python" -m build --wheel --no-isolation --outdir "$built" "$@" "$here"
"$python" -m auditwheel repair --wheel-dir "$dist" "$built"/*.whl
