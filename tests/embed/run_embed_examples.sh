#!/usr/bin/env bash
# Installs the build into a temporary prefix, builds the embedding examples out of tree against that
# prefix alone (the copies installed under share/doc/vorlax, once through find_package, once through
# pkg-config), runs them in a fixed environment and compares what each prints: the two basic hosts
# with vxhost running the same calls, the headers-only keys host (dicts and sets of every key kind
# built through vorlax/keys.h, with removals) with the same values made by the host library.
#   run_embed_examples.sh BUILD_DIR SOURCE_DIR [EXTRA_C_FLAGS]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
extra_flags=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log"

examples="$work/prefix/share/doc/vorlax/examples/embed"
# find_package: the examples' own CMake project, with the prefix as the only hint.
cmake -S "$examples" -B "$work/with-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -Werror $extra_flags" > "$work/cmake.log"
cmake --build "$work/with-cmake" > "$work/cmake-build.log"

# pkg-config: a plain compiler command line.
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
pc() { pkg-config "$@" vorlax; }
mkdir "$work/with-pkg-config"
plugin_paths=(-DIO_PLUGIN="\"$(pc --variable=io_plugin)\"" -DSYS_PLUGIN="\"$(pc --variable=sys_plugin)\"")
cc -std=c11 -Wall -Wextra -Werror $extra_flags $(pc --cflags) "${plugin_paths[@]}" \
   "$examples/headers_only_host.c" -ldl -o "$work/with-pkg-config/headers_only_host"
cc -std=c11 -Wall -Wextra -Werror $extra_flags $(pc --cflags) "${plugin_paths[@]}" \
   "$examples/keys_host.c" -ldl -lgmp -o "$work/with-pkg-config/keys_host"
for name in host_library_host keys_host_library; do
    cc -std=c11 -Wall -Wextra -Werror $extra_flags $(pc --cflags) "${plugin_paths[@]}" \
       "$examples/$name.c" $(pc --libs) -Wl,-rpath,"$(pc --variable=libdir)" -o "$work/with-pkg-config/$name"
done

# Every run sees the same small environment, so sys.environ prints the same. Records the exit
# status in NAME.status.
run() {
    local name=$1
    shift
    rm -rf "$work/run" && mkdir "$work/run"
    local code=0
    (cd "$work/run" && env -i HOME=/embed LANG=C VORLAX_EXAMPLE=yes ${ASAN_OPTIONS:+ASAN_OPTIONS=$ASAN_OPTIONS} \
        "$@" > "$work/$name.out") || code=$?
    echo "$code" > "$work/$name.status"
}
run expected "$work/prefix/bin/vxhost" run "$examples/same_calls.vx"
run keys-expected "$work/with-cmake/keys_host_library"
status=0
# same_calls.vx ends with sys.exit(3); the keys hosts end with 0.
if [[ $(cat "$work/expected.status") != 3 || $(cat "$work/keys-expected.status") != 0 ]]; then
    echo "FAILED: vxhost ended with $(cat "$work/expected.status") (not 3), keys_host_library with $(cat "$work/keys-expected.status") (not 0)"
    status=1
fi
compare() {
    local expected=$1 host=$2
    local name=${host//\//-}
    run "$name" "$work/$host"
    if ! cmp -s "$work/$expected.status" "$work/$name.status"; then
        echo "FAILED (exit status $(cat "$work/$name.status"), not $(cat "$work/$expected.status")): $host"
        status=1
    fi
    if cmp -s "$work/$expected.out" "$work/$name.out"; then
        echo "same output as $expected: $host"
    else
        echo "DIFFERENT output from $expected: $host"
        diff "$work/$expected.out" "$work/$name.out" || true
        status=1
    fi
}
for folder in with-cmake with-pkg-config; do
    compare expected $folder/headers_only_host
    compare expected $folder/host_library_host
    compare keys-expected $folder/keys_host
    compare keys-expected $folder/keys_host_library
done
echo "--- what they print ---"
cat "$work/expected.out"
echo
cat "$work/keys-expected.out"
exit $status
