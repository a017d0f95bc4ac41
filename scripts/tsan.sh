#!/usr/bin/env bash
# The threaded tests under ThreadSanitizer: a g++ -fsanitize=thread build (BUILD_DIR, default
# build-tsan) of the GoogleTest binary and the libraries it loads, run on the cases where threads
# meet: print storms on the console, files and memo tables on many threads, first init racing,
# per-thread error texts and key sources, and what thread exit does. Fails on any race report.
# Sets up what it uses first (scripts/setup.sh tsan).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$here/scripts/setup.sh" tsan
build_dir=${BUILD_DIR:-"$here/build-tsan"}

cmake -S "$here" -B "$build_dir" -G Ninja -DVORLAX_TSAN=ON -DVORLAX_BENCHMARKS=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice -n 10 cmake --build "$build_dir" --target vorlax_tests

# Each entry is a gtest pattern, or several joined by ':' of which at least one must exist.
threaded=(
  'Console.OneCallIsNeverInterleavedWithAnotherThread'
  'Console.UnwrittenTextWaitsForTheNextFlush:Console.AFailedWriteLeavesNoTextForLaterCalls'
  'IoFiles.HandlesArePerThread'
  'IoFiles.ManyThreadsAtOnceWriteAndReadTheirOwnFiles'
  'IoFiles.TheOwningThreadsEndWritesOutHandlesNeverReleased:IoFiles.AReleaseAfterTheThreadsTableWentIsIgnored'
  'MemoCache.*'
  'MemoCacheDeathTest.*'
  'PluginDescriptor.ConcurrentFirstCallsBuildItOnce'
  'ErrorText.*'
  'HashKeySource.EachTableOnAThreadGetsTheNextFirstWord'
  'HashKeyToValue.StructInstancesNumberedPerThreadFromOne'
  'Destruction.BlocksHandedBetweenThreadsAreFreedAndReusedThere'
)
for pattern in "${threaded[@]}"; do  # a renamed test must not drop out of the run unnoticed
  if ! "$build_dir/tests/vorlax_tests" --gtest_list_tests --gtest_filter="$pattern" | grep -q '^  '; then
    echo "no test matches $pattern" >&2
    exit 1
  fi
done
# Ten million memo pairs take minutes and gigabytes under ThreadSanitizer, on one thread.
filter="$(IFS=:; echo "${threaded[*]}")-MemoCache.TenMillionPairsAreAllFoundAfterEveryRebuild"
# A report ends the run with status 66; forked children (the console's) report the same way.
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  nice -n 10 "$build_dir/tests/vorlax_tests" --gtest_filter="$filter" --gtest_brief=1
