#!/usr/bin/env bash
# Installs what one stage of the project uses, and nothing else:
#
#   scripts/setup.sh demo   what the demo builds and runs: the compiler, CMake, Ninja, GMP, libedit,
#                           pkg-config, patchelf, and CPython 3.14 (release interpreter and headers,
#                           with the OpenSSL libraries its ssl module needs);
#   scripts/setup.sh wheel  what scripts/wheel.sh and a build from the source distribution use: the
#                           demo's part, and build, scikit-build-core, auditwheel, venv with pip;
#   scripts/setup.sh mypy   the interpreter and mypy, to check code against the modules' stubs;
#   scripts/setup.sh test   what scripts/test.sh builds and runs (also under the sanitizers):
#                           everything above, GoogleTest, Google Benchmark, abigail-tools, the debug
#                           interpreter python3.14d, pytest and numpy;
#   scripts/setup.sh tsan   what scripts/tsan.sh builds and runs: the demo's part and GoogleTest;
#   scripts/setup.sh fuzz   what scripts/fuzz.sh builds and runs: clang with libFuzzer, CMake, Ninja,
#                           GMP, and CPython 3.14 (interpreter, headers and libpython, without
#                           OpenSSL), which fuzz_python_values embeds;
#   scripts/setup.sh        (or `all`) every stage's part at once.
#
# Several stages may be named at once (`scripts/setup.sh wheel mypy`).
#
# Debian packages are installed with apt-get (root or sudo). CPython 3.14 and its Python packages
# come from Debian's sid suite and are unpacked into .deps/py314 inside the project folder, never
# system-wide. Each group of them is unpacked once and remembered by a stamp, so a later stage only
# adds what is missing; when everything is present the script only checks and exits within a second.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$here/.deps"
prefix="$deps/py314"
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(all)
usage="usage: scripts/setup.sh [demo|wheel|mypy|test|tsan|fuzz|all]..."

log() { printf 'setup: %s\n' "$*" >&2; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# ---- what each stage needs ------------------------------------------------------------------

# Unpacking the private interpreter (patchelf points it at its own C library) and the trust store
# its ssl module reads.
prefix_system=(patchelf ca-certificates)
# Configuring and building the libraries, vxhost and the host library with g++ (objcopy, from
# binutils, weakens the libraries' CPython references).
build_system=(g++ cmake ninja-build libgmp-dev libedit-dev pkg-config binutils)
gtest_system=(googletest libgtest-dev)
# The benchmarks (built by scripts/test.sh) and the ABI guard (the CTest test abi_guard, which is
# not registered without abidw and abidiff).
test_system=(libbenchmark-dev abigail-tools)
# The fuzz build: clang (with libstdc++'s headers) and libFuzzer; patchelf for the interpreter that
# fuzz_python_values embeds (the core group), whose ssl module it never imports.
fuzz_system=(clang libclang-rt-14-dev cmake ninja-build libgmp-dev binutils patchelf)

# Groups of sid packages unpacked into the prefix. A group is named, and its stamp records the list,
# so a changed list is unpacked again. apt-get download fetches no dependencies: each list holds
# what its packages need that neither the core group nor the machine provides, so groups may share
# a package.
python_core=(python3.14 python3.14-minimal libpython3.14 libpython3.14-minimal libpython3.14-stdlib
             libpython3.14-dev libc6 libexpat1 zlib1g libffi8)
# The ssl and hashlib modules of sid's interpreter need sid's OpenSSL: the machine's own libssl is
# older than the symbol versions they ask for. OpenSSL reads its configuration and the trust store
# (ca-certificates) from the machine's /usr/lib/ssl and /etc/ssl.
python_ssl=(libssl3t64 libzstd1 openssl-provider-legacy)
python_debug=(python3.14-dbg libpython3.14-dbg)
python_pytest=(python3-pytest python3-pluggy python3-iniconfig python3-packaging python3-pygments)
python_numpy=(python3-numpy libblas3 liblapack3 libgfortran5 libquadmath0 libgcc-s1 libstdc++6)
# PEP 517 builds without isolation: `python -m build` and the project's build backend.
python_build=(python3-build python3-pyproject-hooks python3-packaging python3-wheel
              python3-scikit-build-core python3-pathspec python3-pyproject-metadata)
# `python3.14 -m venv` with pip (ensurepip installs it from these wheels).
python_venv=(python3.14-venv python3-pip-whl python3-setuptools-whl)
python_mypy=(python3-mypy python3-mypy-extensions python3-typing-extensions python3-ast-serialize
             python3-librt python3-psutil python3-pathspec)
# Repairs the wheel into a manylinux one: copies the libraries outside the policy (GMP) into it.
python_auditwheel=(python3-auditwheel python3-pyelftools python3-packaging)

system_packages=()
python_groups=()
add_stage() {
    case "$1" in
        demo) system_packages+=("${prefix_system[@]}" "${build_system[@]}")
              python_groups+=(core ssl) ;;
        wheel) system_packages+=("${prefix_system[@]}" "${build_system[@]}")
               python_groups+=(core ssl build venv auditwheel) ;;
        mypy) system_packages+=("${prefix_system[@]}")
              python_groups+=(core ssl mypy) ;;
        # The tests build the wheel and the source distribution and install them into venvs
        # (python_wheel, python_sdist), and run mypy on the stubs.
        test) system_packages+=("${prefix_system[@]}" "${build_system[@]}" "${gtest_system[@]}" "${test_system[@]}")
              python_groups+=(core ssl debug pytest numpy build venv mypy auditwheel) ;;
        # The test binary's configuration finds the interpreter and its headers.
        tsan) system_packages+=("${prefix_system[@]}" "${build_system[@]}" "${gtest_system[@]}")
              python_groups+=(core ssl) ;;
        fuzz) system_packages+=("${fuzz_system[@]}")
              python_groups+=(core) ;;
        all) for stage in demo wheel mypy test tsan fuzz; do add_stage "$stage"; done ;;
        *) echo "$usage" >&2; exit 2 ;;
    esac
}
for stage in "${stages[@]}"; do add_stage "$stage"; done
# Each name once, in the order first named.
unique() { printf '%s\n' "$@" | awk '!seen[$0]++'; }
mapfile -t system_packages < <(unique "${system_packages[@]}")
if [ ${#python_groups[@]} -gt 0 ]; then
    mapfile -t python_groups < <(unique "${python_groups[@]}")
fi

# ---- Debian packages ---------------------------------------------------------------------------
missing=()
for p in "${system_packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    log "installing Debian packages: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q </dev/null
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

# ---- CPython 3.14 and its packages in the project's dependency folder -----------------------------
group_list() { local name="python_$1[@]"; echo "${!name}"; }
group_stamp() { echo "$prefix/.group-$1-$(group_list "$1" | md5sum | cut -c1-12)"; }

# ensurepip (behind `python3.14 -m venv`) takes pip's wheel from the interpreter's configured wheel
# folder, /usr/share/python-wheels, which is the machine's own (an older pip that cannot run under
# 3.14) or missing. The venv group unpacks the right wheels into the prefix's copy of that
# folder: the build configuration of both interpreters is pointed there. The physical path is
# written, so it holds from every worktree that links this prefix.
point_wheel_folder_into_prefix() {
    local wheels config
    [ -d "$prefix/usr/share/python-wheels" ] || return 0
    wheels="$(cd -P "$prefix/usr/share/python-wheels" && pwd)/"
    for config in "$prefix"/usr/lib/python3.14/_sysconfigdata_*.py; do
        [ -f "$config" ] || continue
        grep -qF "'WHEEL_PKG_DIR': '$wheels'," "$config" && continue
        sed -i "s|^\( *'WHEEL_PKG_DIR': \)'[^']*',|\1'$wheels',|" "$config"
    done
}

wanted=()
for group in "${python_groups[@]}"; do
    [ -f "$(group_stamp "$group")" ] || wanted+=("$group")
done
if [ ${#wanted[@]} -eq 0 ]; then
    point_wheel_folder_into_prefix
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

log "reading the package index of the sid suite of $uri"
# apt-get ends with "Fetched SIZE in TIME (SPEED)": shown as the index's line.
apt-get "${apt_opts[@]}" update -q </dev/null |
    sed -n 's/^Fetched \([^ ]* [^ ]*\) .*/setup:   package index [\1]/p' >&2

# The interpreter from sid needs sid's C library: the core group starts the prefix afresh.
if [[ " ${wanted[*]} " == *" core "* ]]; then
    rm -rf "$prefix"
    mkdir -p "$prefix"
    wanted=("${python_groups[@]}")
fi

# The wanted groups' packages, each once (groups share some), downloaded together.
mapfile -t packages < <(for group in "${wanted[@]}"; do group_list "$group" | tr ' ' '\n'; done | awk '!seen[$0]++')
count=${#packages[@]}
log "downloading the groups ${wanted[*]} ($count packages) into .deps"
debs="$apt_state/debs"
rm -f "$debs"/*.deb
# apt-get reports each file as "Get:N URI SUITE PACKAGE VERSION [SIZE]": shown as [N/count].
(cd "$debs" && apt-get "${apt_opts[@]}" download "${packages[@]}" </dev/null) |
    awk -v count="$count" '/^Get:/ { n = substr($1, 5); printf "setup:   [%d/%d] %s %s %s %s\n", n, count, $5, $7, $8, $9 > "/dev/stderr" }'
for deb in "$debs"/*.deb; do
    dpkg-deb -x "$deb" "$prefix"
done
# Unpacked, the archives are not read again.
rm -f "$debs"/*.deb

libdir="$prefix/usr/lib/x86_64-linux-gnu"
for exe in python3.14 python3.14d; do
    target="$prefix/usr/bin/$exe"
    [ -f "$target" ] || continue
    # An interpreter that is running cannot be written to (ETXTBSY): patch a copy and move it into
    # place, which leaves running processes their own file.
    cp -p "$target" "$target.patching"
    patchelf --set-interpreter "$libdir/ld-linux-x86-64.so.2" --force-rpath --set-rpath "$libdir" \
        "$target.patching"
    mv -f "$target.patching" "$target"
done
# Pure-Python packages live in dist-packages, which the interpreter does not search on its own
# when it runs from a private prefix: a .pth file in its own site-packages adds it.
site="$prefix/usr/lib/python3.14/site-packages"
mkdir -p "$site"
echo "$prefix/usr/lib/python3/dist-packages" > "$site/debian-dist-packages.pth"
for group in "${wanted[@]}"; do
    rm -f "$prefix"/.group-"$group"-*
    touch "$(group_stamp "$group")"
done

point_wheel_folder_into_prefix
"$prefix/usr/bin/python3.14" -c 'import sys; print("setup: CPython", sys.version.split()[0], "ready in .deps/py314", file=sys.stderr)'
