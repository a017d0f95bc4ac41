#!/usr/bin/env bash
# The module kit as an author gets it: `cmake --install` of the build into a fresh prefix, then a
# C++20 program compiled against that prefix alone (no source tree on its include path) declares
# functions and prints their text signatures and type stubs, which must match the expected text.
#   installed_kit.sh SOURCE_DIR BUILD_DIR CXX
set -euo pipefail
source=$(cd "$1" && pwd)
build=$2
cxx=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
"$cxx" -std=c++20 -Wall -Wextra -Werror -pedantic-errors -I "$work/prefix/include" \
    "$source/tests/kit/kit_probe.cpp" -o "$work/kit_probe"
"$work/kit_probe" > "$work/probe.out"
diff -u "$source/tests/kit/kit_probe.expected" "$work/probe.out"
echo "the installed kit's headers compile alone and derive the expected signatures and stubs"
