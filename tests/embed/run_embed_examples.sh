#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds both embedding examples out of tree against
# that prefix alone (once through find_package, once through pkg-config), runs them in a fixed
# environment and compares what each prints with vxhost running the same calls.
#   run_embed_examples.sh BUILD_DIR SOURCE_DIR [EXTRA_C_FLAGS]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
extra_flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"

# find_package: the examples' own CMake project, with the prefix as the only hint.
cmake -S "$source/examples/embed" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $extra_flags" > "$work/cmake.log"
cmake --build "$work/with-cmake" > "$work/cmake-build.log"

# pkg-config: a plain compiler command line.
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
pc() { pkg-config "$@" vorlax; }
mkdir "$work/with-pkg-config"
plugin_paths=(-DIO_PLUGIN="\"$(pc --variable=io_plugin)\"" -DSYS_PLUGIN="\"$(pc --variable=sys_plugin)\"")
cc -std=c11 -Wall -Wextra -Werror $extra_flags $(pc --cflags) "${plugin_paths[@]}" \
   "$source/examples/embed/headers_only_host.c" -ldl -o "$work/with-pkg-config/headers_only_host"
cc -std=c11 -Wall -Wextra -Werror $extra_flags $(pc --cflags) "${plugin_paths[@]}" \
   "$source/examples/embed/host_library_host.c" $(pc --libs) -Wl,-rpath,"$(pc --variable=libdir)" \
   -o "$work/with-pkg-config/host_library_host"

# Every run sees the same small environment, so sys.environ prints the same.
run() {
    local name=$1
    shift
    rm -rf "$work/run" && mkdir "$work/run"
    (cd "$work/run" && env -i HOME=/embed LANG=C VORLAX_EXAMPLE=yes ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
        "$@" > "$work/$name.out")
}
run expected "$work/prefix/bin/vxhost" run "$source/examples/embed/same_calls.vx"
status=0
for host in with-cmake/headers_only_host with-cmake/host_library_host \
            with-pkg-config/headers_only_host with-pkg-config/host_library_host; do
    name=${host//\//-}
    run "$name" "$work/$host"
    if cmp -s "$work/expected.out" "$work/$name.out"; then
        echo "same output as vxhost: $host"
    else
        echo "DIFFERENT output from vxhost: $host"
        diff "$work/expected.out" "$work/$name.out" || true
        status=1
    fi
done
echo "--- what they print ---"
cat "$work/expected.out"
echo
exit $status
