#!/usr/bin/env bash
# Sets up, then builds the Python wheel of vorlax_io and vorlax_sys into DIST_DIR (default: dist).
# The build tools (build, scikit-build-core) come from the project's CPython prefix, so nothing is
# fetched: `--no-isolation`. Extra arguments go to `python -m build`, for example
# -Cbuild-dir=PATH for another CMake build folder than build/wheel.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
python="$here/.deps/py314/usr/bin/python3.14"
"$python" -m build --wheel --no-isolation --outdir "${DIST_DIR:-"$here/dist"}" "$@" "$here"
