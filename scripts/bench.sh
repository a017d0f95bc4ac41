#!/usr/bin/env bash
# Builds a release build in its own folder (BUILD_DIR, default build-bench) and runs every
# benchmark: the C++ programs in bench/ and the CPython scripts. Each prints its own report and
# ends with its ratios (ours / peer, from the same process run); at the end this script prints all
# of them as one table, writes them to BUILD_DIR/bench-ratios.tsv and draws them against their goals
# in BUILD_DIR/bench-ratios.svg (the README's chart is a copy of it, docs/benchmarks.svg). Nothing
# passes or fails on a time.
#
# Extra arguments go to CMake's configure step. VORLAX_BENCH_LIB_DIR, when set, names a folder of
# built libraries to measure instead of this build's own (for a before/after comparison); vxhost's
# parser is always this build's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-"$here/build-bench"}
python=${VORLAX_PYTHON:-"$here/.deps/py314/usr/bin/python3.14"}

cmake -S "$here" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLAX_TESTS=OFF \
      -DVORLAX_BENCHMARKS=ON "$@" >/dev/null
cmake --build "$build_dir" >/dev/null

lib_dir=${VORLAX_BENCH_LIB_DIR:-"$build_dir/lib"}
report=$(mktemp)
trap 'rm -f "$report"' EXIT

# Runs one benchmark, showing its output and keeping its closing ratio lines under its name.
run() {
    local name=$1
    shift
    echo "==== $name"
    local output
    output=$("$@")
    printf '%s\n' "$output"
    printf '%s\n' "$output" | awk -v name="$name" '
        /^ratios \(ours \/ peer/ || /^growth exponents/ { in_ratios = 1; next }
        in_ratios && / = [0-9.]+$/ { sub(/^ +/, ""); print name "\t" $0 }' >>"$report"
    echo
}

for program in "$build_dir"/bench/bench_*; do
    [[ -x $program ]] || continue
    run "$(basename "$program")" "$program"
done
run bench_pyio.py "$python" "$here/bench/bench_pyio.py" "$lib_dir"
run bench_script_parse.py "$python" "$here/bench/bench_script_parse.py" "$build_dir"

# The goals of the rows that have one: the ratio each should stay at or under, beside it.
echo "==== all ratios (ours / peer: the peer is the floor; lower is better) and growth exponents (1 = linear); goal where one is set;" \
     "$(uptime | sed 's/.*load average/load average/'))"
awk -F'\t' '
function goal(row) {
    if (row ~ /^print_12345_end_empty.* \/ memcpy_5_bytes_floor/) return "6";
    if (row ~ /^print_int(_best_round)?\/.* \/ write_syscall_(per_line|best_round)/) return "1.1";
    if (row ~ /^(to_str|print)_dict\/1000000\/.* \/ cpython_dict\/1000000\//) return "1.0";
    if (row ~ /^(to_str|print)_dict exponent 10\^(4 to 10\^5|5 to 10\^6)$/) return "1.05";
    if (row ~ /^ours_readline_1m_lines_copying_host\/2\/.* \/ peer_getline/) return "1.5";
    if (row ~ /^ours_readline_1m_lines_copying_host\/.* \/ peer_getline/) return "1.3";
    if (row ~ /^(ours|host_library)_readline_1m_lines\/[01]\/.* \/ peer_getline/) return "2.0";
    if (row ~ /^ours_read_100mb_mixed\/.* \/ peer_read2_100mb_mixed/) return "1.3";
    if (row ~ /^vorlax_io print.* via sys\.stdout set to (io\.StringIO|a write-only text file) \//) return "1.1";
    if (row ~ /^vorlax_io print\(i\) via sys\.stdout set to a .w\+. text file \//) return "1.2";
    if (row ~ /^vorlax_io open .* \/ builtin/) return "1.05";
    if (row ~ /^memo_store_fill_1000_fresh_process/) return "1.0";
    if (row ~ /^memo_lookup_hit\/1000(000)? \/ unordered_map_hit/) return "0.7";
    return "";
}
{
    at = match($2, / = [0-9.]+$/)
    row = substr($2, 1, at - 1)
    printf "%-22s %-100s %7s %6s\n", $1, row, substr($2, at + 3), goal(row)
    printf "%s\t%s\t%s\t%s\n", $1, row, substr($2, at + 3), goal(row) > tsv
}' tsv="$build_dir/bench-ratios.tsv" "$report"
# The same ratios as a chart (Python's standard library only).
"$python" "$here/bench/chart.py" "$build_dir/bench-ratios.tsv" "$build_dir/bench-ratios.svg" \
    "scripts/bench.sh, $(date -u +%Y-%m-%d), $(nproc) CPUs, $(uptime | sed 's/.*load average/load average/')"
echo "ratios: $build_dir/bench-ratios.tsv; chart: $build_dir/bench-ratios.svg"
