#!/usr/bin/env bash
# Builds everything (libraries, tools, tests, benchmarks, examples) as Release and as Debug with
# -Wall -Wextra -Werror, so that a warning in the project's own code fails. Build folders:
# build-warnings-release and build-warnings-debug.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh" test  # the tests and benchmarks are built too
for type in Release Debug; do
  folder="$here/build-warnings-${type,,}"
  echo "-- $type build with warnings as errors: $folder"
  env BUILD_DIR="$folder" "$here/scripts/build.sh" -DCMAKE_BUILD_TYPE="$type" -DVORLAX_WERROR=ON \
    -DVORLAX_TESTS=ON -DVORLAX_BENCHMARKS=ON
done
