#!/usr/bin/env bash
# Sets up what the tests use (scripts/setup.sh test), builds, and runs every test (GoogleTest and
# pytest, both through CTest).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh" test
# The build folder may have been configured by the demo without tests and benchmarks: both back on.
"$here/scripts/build.sh" -DVORLAX_TESTS=ON -DVORLAX_BENCHMARKS=ON "$@"
cd "${BUILD_DIR:-"$here/build"}"
ctest --output-on-failure --no-tests=error -j2
