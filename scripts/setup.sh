#!/usr/bin/env bash
# Installs everything the build and the tests need, and nothing else:
#   - Debian packages for the compiler, build tools, GMP, GoogleTest, Google Benchmark, patchelf;
#   - CPython 3.14 (release and debug interpreters) with pytest and numpy, unpacked into
#     .deps/py314 inside the project folder, never system-wide.
# Idempotent: when everything is present it only checks and exits within a second.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$here/.deps"
prefix="$deps/py314"
stamp="$prefix/.complete-v1"

log() { printf 'setup: %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- system packages --------------------------------------------------------------------------
system_packages=(g++ cmake ninja-build libgmp-dev googletest libgtest-dev libbenchmark-dev patchelf
                 binutils ca-certificates)
missing=()
for p in "${system_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing system packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q </dev/null
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# --- CPython 3.14 in the project's dependency folder -----------------------------------------
if [ -f "$stamp" ] && "$prefix/usr/bin/python3.14" -c 'import pytest, numpy' 2>/dev/null; then
    exit 0
fi

# The mirror the machine already uses for Debian's main archive, read from its apt sources.
mirror_uri() {
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk 'tolower($1)=="uris:" { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk '$1=="deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z+]+:\/\// && $i !~ /security/) { print $i; exit } }' "$f")
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
}
uri=$(mirror_uri)
[ -n "$uri" ] || { log "cannot find the Debian mirror in the apt configuration"; exit 1; }

apt_state="$deps/apt"
mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial" "$apt_state/debs"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb [signed-by=$keyring] $uri sid main" > "$apt_state/sources.list"
apt_opts=(-o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
          -o "Dir::Etc::sourcelist=$apt_state/sources.list" -o "Dir::Etc::sourceparts=-"
          -o "APT::Get::List-Cleanup=0" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")

log "fetching CPython 3.14 packages from the sid suite of $uri"
apt-get "${apt_opts[@]}" update -q </dev/null >/dev/null

packages=(python3.14 python3.14-minimal libpython3.14 libpython3.14-minimal libpython3.14-stdlib
          libpython3.14-dev python3.14-dbg libpython3.14-dbg libc6 libexpat1 zlib1g libffi8
          python3-pytest python3-pluggy python3-iniconfig python3-packaging python3-pygments
          python3-numpy libblas3 liblapack3 libgfortran5 libquadmath0 libgcc-s1 libstdc++6)
(cd "$apt_state/debs" && rm -f ./*.deb && apt-get "${apt_opts[@]}" download "${packages[@]}" </dev/null >/dev/null)

rm -rf "$prefix"
mkdir -p "$prefix"
for deb in "$apt_state/debs"/*.deb; do
    dpkg-deb -x "$deb" "$prefix"
done

libdir="$prefix/usr/lib/x86_64-linux-gnu"
for exe in python3.14 python3.14d; do
    [ -f "$prefix/usr/bin/$exe" ] || continue
    patchelf --set-interpreter "$libdir/ld-linux-x86-64.so.2" --force-rpath --set-rpath "$libdir" \
        "$prefix/usr/bin/$exe"
done

# Pure-Python packages live in dist-packages, which the interpreter does not search on its own
# when it runs from a private prefix: a .pth file in its own site-packages adds it.
site="$prefix/usr/lib/python3.14/site-packages"
mkdir -p "$site"
echo "$prefix/usr/lib/python3/dist-packages" > "$site/debian-dist-packages.pth"

"$prefix/usr/bin/python3.14" -c 'import pytest, numpy, sys; print("setup: CPython", sys.version.split()[0], "numpy", numpy.__version__, file=sys.stderr)'
touch "$stamp"
