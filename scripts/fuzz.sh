#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DVORLAX_FUZZ=ON, into BUILD_DIR, default build-fuzz) and runs
# each for SECONDS (default 60), niced, starting from its seed corpus in tests/fuzz/corpus/<target>.
# Prints the executions each target reached; fails when any target crashes or a check fails, and
# says where the input that did it was kept.
#
#   scripts/fuzz.sh [SECONDS]          FUZZ_TARGETS="fuzz_utf8 fuzz_call" narrows the set
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build_dir=${BUILD_DIR:-"$here/build-fuzz"}
targets=${FUZZ_TARGETS:-"fuzz_script fuzz_display fuzz_hash_key fuzz_utf8 fuzz_call fuzz_host_capi"}

CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DVORLAX_FUZZ=ON >/dev/null
nice -n 10 cmake --build "$build_dir" --target $targets

failed=()
for target in $targets; do
  # New inputs go to a corpus in the build folder; the repository's seeds are only read.
  work="$build_dir/corpus/$target"
  artifacts="$build_dir/artifacts"
  log="$build_dir/logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2048
           -artifact_prefix="$artifacts/$target-")
  # io.eprint writes to descriptor 2: keep it out of the fuzzer's output.
  [[ $target == fuzz_call || $target == fuzz_host_capi ]] && options+=(-close_fd_mask=2)
  status=0
  nice -n 10 "$build_dir/fuzz/$target" "${options[@]}" "$work" "$here/tests/fuzz/corpus/$target" \
    >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
  if [[ $status -eq 0 ]]; then
    printf '%-14s %10s executions in %ss, %s, corpus %s files\n' "$target" "${executions:-?}" "$seconds" \
      "${coverage:-cov: ?}" "$(ls "$work" | wc -l)"
  else
    printf '%-14s FAILED (status %s) after %s executions; log %s\n' "$target" "$status" "${executions:-?}" "$log"
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written|artifact' "$log" | head -8 | sed 's/^/    /'
    failed+=("$target")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
