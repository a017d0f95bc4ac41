#!/usr/bin/env bash
# The ABI guard. Compares what the public headers and the built libraries expose with the baseline
# in abi/ (kept in the repository):
#   abi/records.abi   abidw's record of the probe library, which reaches every public record and
#                     the type of every exported function (tests/abi/abi_probe.c)
#   abi/exports.txt   the sonames and dynamic exports of libvorlax_host, vorlax_io and vorlax_sys
#   abi/ABI_VERSION   the VORLAX_ABI_VERSION that the baseline was taken at
# Any difference fails. The baseline is only ever refreshed on purpose, with --update: after the
# ABI version in include/vorlax/plugin.h has been raised for an incompatible change, or at the same
# version for a pure addition beside the contract that abidiff reports as added only (as the
# optional vorlax_plugin_signatures export and its records of vorlax/signatures.h were).
#   check_abi.sh SOURCE_DIR PROBE HOST_LIBRARY IO_PLUGIN SYS_PLUGIN [--update]
set -euo pipefail
source=$1 probe=$2 host=$3 io=$4 sys=$5 mode=${6:-check}
baseline="$source/abi"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

abi_version=$(sed -n 's/^#define VORLAX_ABI_VERSION \([0-9][0-9]*\)$/\1/p' "$source/include/vorlax/plugin.h")
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --type-id-style hash --out-file "$work/records.abi" "$probe"
for library in "$host" "$io" "$sys"; do
    echo "library $(basename "$library" | sed 's/\.so.*//')"
    objdump -p "$library" | awk '$1 == "SONAME" { print "  soname " $2 }'
    nm -D --defined-only "$library" | awk '{ print "  " $2 " " $3 }' | sort
done > "$work/exports.txt"

if [ "$mode" = --update ]; then
    mkdir -p "$baseline"
    cp "$work/records.abi" "$work/exports.txt" "$baseline/"
    echo "$abi_version" > "$baseline/ABI_VERSION"
    echo "ABI baseline written for ABI version $abi_version"
    exit 0
fi

status=0
if ! abidiff --no-show-locs "$baseline/records.abi" "$work/records.abi" > "$work/records.diff"; then
    echo "public records or function types differ from the baseline:"
    cat "$work/records.diff"
    status=1
fi
if ! diff -u "$baseline/exports.txt" "$work/exports.txt" > "$work/exports.diff"; then
    echo "exported symbols or sonames differ from the baseline:"
    cat "$work/exports.diff"
    status=1
fi
baseline_version=$(cat "$baseline/ABI_VERSION")
if [ "$status" -ne 0 ]; then
    if [ "$abi_version" = "$baseline_version" ]; then
        echo "FAIL: the ABI changed but VORLAX_ABI_VERSION is still $abi_version. Keep the ABI, or raise the"
        echo "version in include/vorlax/plugin.h and refresh the baseline (tests/abi/check_abi.sh ... --update)."
    else
        echo "FAIL: VORLAX_ABI_VERSION is now $abi_version (baseline: $baseline_version): refresh the baseline on"
        echo "purpose with tests/abi/check_abi.sh ... --update and commit abi/."
    fi
    exit 1
fi
if [ "$abi_version" != "$baseline_version" ]; then
    echo "FAIL: VORLAX_ABI_VERSION is $abi_version but the baseline was taken at $baseline_version; refresh it."
    exit 1
fi
echo "ABI $abi_version: records, function types and exports match the baseline"
