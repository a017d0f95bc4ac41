#!/usr/bin/env bash
# The README's path for an embedder, in a build folder of its own: scripts/demo.sh (which builds only
# what the demos and the install need), then `cmake --install` of that build, then an out-of-tree
# host built through find_package against the installed prefix alone, which must run; the installed
# vxhost's help must name the installed plug-in folder.
#   demo_then_install.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

BUILD_DIR="$work/build" "$source/scripts/demo.sh" > "$work/demo.log" 2>&1 || {
    cat "$work/demo.log"
    echo "scripts/demo.sh failed"
    exit 1
}
cmake --install "$work/build" --prefix "$work/prefix" > "$work/install.log" 2>&1 || {
    cat "$work/install.log"
    echo "cmake --install after scripts/demo.sh failed"
    exit 1
}
examples="$work/prefix/share/doc/vorlax/examples/embed"
cmake -S "$examples" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/host.log"
cmake --build "$work/host" --target host_library_host >> "$work/host.log"
# The example ends on sys.exit(3).
status=0
(cd "$work" && env -i HOME=/embed LANG=C "$work/host/host_library_host" > "$work/host.out") || status=$?
[[ $status == 3 ]] || { cat "$work/host.out"; echo "the host ended with status $status, not 3"; exit 1; }
grep -q "^values: hello 42" "$work/host.out" || { cat "$work/host.out"; echo "the host printed something else"; exit 1; }
grep -q "io / sys for the libraries built beside vxhost (../lib/vorlax/plugins)" <<<"$("$work/prefix/bin/vxhost" call --help)" || {
    "$work/prefix/bin/vxhost" call --help
    echo "the installed vxhost's help does not name its plug-in folder"
    exit 1
}
echo "scripts/demo.sh, cmake --install and a find_package host: all work"
