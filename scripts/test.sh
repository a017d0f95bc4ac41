#!/usr/bin/env bash
# Sets everything up, builds, and runs every test (GoogleTest and pytest, both through CTest).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh" "$@"
cd "${BUILD_DIR:-"$here/build"}"
ctest --output-on-failure --no-tests=error -j2
