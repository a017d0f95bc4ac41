#!/usr/bin/env bash
# Sets everything up, builds the two libraries, and shows where they are.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build_dir=${BUILD_DIR:-"$here/build"}
echo
echo "Built:"
for lib in "$build_dir"/lib/vorlax_*.so; do echo "  $lib"; done
