#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, -DVORLAX_FUZZ=ON, into BUILD_DIR, default build-fuzz) and runs
# each, niced, starting from its seeds: for SECONDS (default 60), or with --runs N until it has
# executed N inputs. A target's seeds are the folder tests/fuzz/seeds/<target>/ or, when they are
# more than 200 files, the archive tests/fuzz/seeds/<target>.tar.xz, which each run unpacks into
# BUILD_DIR/seeds/<target>. The inputs a run finds go to the work corpus BUILD_DIR/corpus/<target>,
# which grows from run to run and never enters the repository. Before fuzzing, each target replays
# the inputs kept in tests/fuzz/regressions/<target> (inputs that once crashed it). Prints the
# executions and coverage each target reached; fails when any target crashes or a check fails,
# copies the input that did it into tests/fuzz/regressions/<target> (commit it with the fix: from
# then on every run replays it) and says where it is.
#
#   scripts/fuzz.sh [SECONDS]              each target for SECONDS (what CI runs)
#   scripts/fuzz.sh --runs N               each target until N executions (e.g. --runs 10000000)
#   scripts/fuzz.sh --merge [...]          afterwards, minimise the seeds and the work corpus together
#                                          into a fresh set (libFuzzer -set_cover_merge=1) and make it
#                                          the seeds: a folder of at most 200 files, else the archive
#   scripts/fuzz.sh --jobs J [...]         J processes per target at once, sharing its corpus; with
#                                          --runs N they split the N executions between them
#   scripts/fuzz.sh --replay               only replay the regression inputs
#
# FUZZ_TARGETS="fuzz_utf8 fuzz_call" narrows the set; the targets run one after another.
# FUZZ_RSS_LIMIT_MB (default 2048) is the memory a target may reach before libFuzzer calls the input
# out of memory. The sanitizer allocator keeps what it has mapped, so a run's peak grows with its
# length while nothing stays alive: fuzz_host_capi passes 1 GB within 2 million inputs, so its runs
# of 10^7 get FUZZ_RSS_LIMIT_MB=4096.
# fuzz_python_values embeds the private CPython 3.14 of .deps/py314 (its loader and libraries) and
# runs like the others.
# Sets up what it uses first (scripts/setup.sh fuzz: clang, libFuzzer, and CPython 3.14 for
# fuzz_python_values).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=60
runs=
merge=0
jobs=1
replay_only=0
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=${2:?--runs needs a number}; shift 2 ;;
    --runs=*) runs=${1#--runs=}; shift ;;
    --merge) merge=1; shift ;;
    --jobs) jobs=${2:?--jobs needs a number}; shift 2 ;;
    --jobs=*) jobs=${1#--jobs=}; shift ;;
    --replay) replay_only=1; shift ;;
    -h|--help) sed -n '2,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; exit 0 ;;
    [0-9]*) seconds=$1; shift ;;
    *) echo "fuzz.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if [[ -n $runs && ! $runs =~ ^[0-9]+$ ]]; then echo "fuzz.sh: --runs needs a number, not '$runs'" >&2; exit 2; fi
if [[ ! $jobs =~ ^[1-9][0-9]*$ ]]; then echo "fuzz.sh: --jobs needs a number from 1, not '$jobs'" >&2; exit 2; fi
# Absolute: the targets that change into a temporary folder run the merge's inner process by the
# path they were started with.
build_dir=$(realpath -m "${BUILD_DIR:-"$here/build-fuzz"}")
rss_limit=${FUZZ_RSS_LIMIT_MB:-2048}
if [[ ! $rss_limit =~ ^[0-9]+$ ]]; then echo "fuzz.sh: FUZZ_RSS_LIMIT_MB needs a number, not '$rss_limit'" >&2; exit 2; fi
targets=${FUZZ_TARGETS:-"fuzz_script fuzz_display fuzz_hash_key fuzz_utf8 fuzz_call fuzz_host_capi fuzz_python_values"}
seed_root="$here/tests/fuzz/seeds"
# Above this many files a target's seeds are kept as one archive rather than a folder of files.
seed_files_max=200

count_files() { find "$1" -type f | wc -l; }

# store_seeds TARGET FOLDER: FOLDER's inputs become TARGET's seeds in the repository, as a folder or
# (more than seed_files_max) as an archive, and the other form goes. libFuzzer names the inputs it
# merges by their contents, and the archive holds them sorted, with no owner or times: the same set
# gives the same files and the same archive, so git sees only what changed.
store_seeds() {
  local target=$1 from=$2 folder="$seed_root/$1" archive="$seed_root/$1.tar.xz"
  mkdir -p "$seed_root"
  if [[ $(count_files "$from") -le $seed_files_max ]]; then
    rm -rf "$folder.new"
    cp -r "$from" "$folder.new"
    rm -rf "$folder" "$archive"
    mv "$folder.new" "$folder"
  else
    (cd "$from" && find . -type f -printf '%P\0' | LC_ALL=C sort -z |
       tar --null -T - --format=gnu --owner=0 --group=0 --numeric-owner --mtime=@0 --mode=u=rw,go=r -cf -) |
      xz -T1 -6e -c >"$archive.new"
    rm -rf "$folder"
    mv "$archive.new" "$archive"
  fi
}

for target in $targets; do
  if [[ -d $seed_root/$target && -f $seed_root/$target.tar.xz ]]; then
    echo "fuzz.sh: both tests/fuzz/seeds/$target/ and tests/fuzz/seeds/$target.tar.xz hold seeds of $target; keep one" >&2
    exit 2
  fi
done

"$here/scripts/setup.sh" fuzz
CC=clang CXX=clang++ cmake -S "$here" -B "$build_dir" -G Ninja -DVORLAX_FUZZ=ON >/dev/null
nice -n 10 cmake --build "$build_dir" --target $targets

failed=()
for target in $targets; do
  # New inputs go to a corpus in the build folder; the repository's seeds are only read (and
  # written by --merge).
  work="$build_dir/corpus/$target"
  regressions="$here/tests/fuzz/regressions/$target"
  artifacts="$build_dir/artifacts"
  log="$build_dir/logs/$target.log"
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  common=(-timeout=20 -rss_limit_mb="$rss_limit" -artifact_prefix="$artifacts/$target-")
  # The merge keeps the targets' own output: with descriptor 2 closed, its inner process stops at
  # every input, and nothing is merged.
  merging=("${common[@]}")
  # io.eprint writes to descriptor 2: keep it out of the fuzzer's output.
  [[ $target == fuzz_call || $target == fuzz_host_capi ]] && common+=(-close_fd_mask=2)
  # fuzz_host_capi checks after every input that vorlax_host_live_blocks() is back where it was,
  # which finds a leaked value at once; libFuzzer's own leak search after each input would cost
  # most of its time (LeakSanitizer still checks the whole process when the run ends).
  # Its inputs reach many features each, and the entropic schedule's bookkeeping of how often each
  # feature was seen took a third of the run: the plain schedule runs it about half again as fast.
  [[ $target == fuzz_host_capi ]] && common+=(-detect_leaks=0 -entropic=0) && merging+=(-detect_leaks=0)
  # fuzz_python_values checks the live-block count and every reference count after each step. The
  # interpreter keeps objects from input to input (caches, free lists), so libFuzzer would search
  # for leaks after nearly every input, at a sixteenth of the speed.
  [[ $target == fuzz_python_values ]] && common+=(-detect_leaks=0) && merging+=(-detect_leaks=0)
  binary="$build_dir/fuzz/$target"

  # The regression inputs, each run once: a fault fixed once stays fixed.
  kept=()
  [[ -d $regressions ]] && mapfile -t kept < <(find "$regressions" -type f | sort)
  if [[ ${#kept[@]} -gt 0 ]]; then
    if ! nice -n 10 "$binary" "${common[@]}" "${kept[@]}" >"$log" 2>&1; then
      printf '%-15s FAILED replaying its regression inputs; log %s\n' "$target" "$log"
      grep -E 'ERROR|SUMMARY|fuzz check failed|Running:' "$log" | tail -6 | sed 's/^/    /'
      failed+=("$target")
      continue
    fi
  fi
  if [[ $replay_only -eq 1 ]]; then
    printf '%-15s %s regression inputs replayed\n' "$target" "${#kept[@]}"
    continue
  fi

  # The seeds: the folder in the repository as it is, or the archive unpacked afresh (it may have
  # changed since the last run) into the build folder; no seeds at all is an empty folder there.
  if [[ -d $seed_root/$target ]]; then
    seeds="$seed_root/$target"
  else
    seeds="$build_dir/seeds/$target"
    rm -rf "$seeds"
    mkdir -p "$seeds"
    [[ -f $seed_root/$target.tar.xz ]] && tar -xJf "$seed_root/$target.tar.xz" -C "$seeds"
  fi

  if [[ -n $runs ]]; then
    options=(-runs="$runs" "${common[@]}" -print_final_stats=1)
    budget="$runs runs"
  else
    options=(-max_total_time="$seconds" "${common[@]}" -print_final_stats=1)
    budget="${seconds}s"
  fi
  # With --jobs J, J processes share the work corpus (each picks up what the others add) and split
  # the executions between them; the executions printed are their sum, the coverage the highest.
  if [[ -n $runs && $jobs -gt 1 ]]; then options[0]=-runs=$(((runs + jobs - 1) / jobs)); fi
  rm -f "${log%.log}".[0-9]*.log
  start=$SECONDS
  pids=()
  logs=()
  for ((j = 1; j <= jobs; j++)); do
    job_log=$log; [[ $jobs -gt 1 ]] && job_log="${log%.log}.$j.log"
    nice -n 10 "$binary" "${options[@]}" "$work" "$seeds" >"$job_log" 2>&1 &
    pids+=($!)
    logs+=("$job_log")
  done
  status=0
  for pid in "${pids[@]}"; do wait "$pid" || status=$?; done
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "${logs[@]}" | awk '{ n += $1 } END { if (NR) print n }')
  coverage=$(for l in "${logs[@]}"; do grep -o 'cov: [0-9]*' "$l" | tail -1; done | sort -t' ' -k2 -n | tail -1 || true)
  [[ $jobs -gt 1 ]] && budget="$budget, $jobs jobs"
  if [[ $status -eq 0 ]]; then
    printf '%-15s %10s executions (%s, %ss), %s, corpus %s files\n' "$target" "${executions:-?}" "$budget" \
      "$((SECONDS - start))" "${coverage:-cov: ?}" "$(ls "$work" | wc -l)"
  else
    printf '%-15s FAILED (status %s) after %s executions; log %s\n' "$target" "$status" "${executions:-?}" "${logs[*]}"
    grep -hE 'ERROR|SUMMARY|fuzz check failed|Test unit written|artifact' "${logs[@]}" | head -8 | sed 's/^/    /'
    # Keep the input that did it as a regression input (not the slow inputs libFuzzer also
    # writes, which are no fault).
    crashes=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "${logs[@]}" | grep -v -- '-slow-unit-' || true)
    for crash in $crashes; do
      [[ -f $crash ]] || continue
      mkdir -p "$regressions"
      cp "$crash" "$regressions/"
      echo "    kept as $regressions/$(basename "$crash")"
    done
    failed+=("$target")
    continue
  fi

  if [[ $merge -eq 1 ]]; then
    # Into a fresh folder, so what the seeds no longer need goes: the smallest set libFuzzer finds
    # with all the coverage of the seeds and the work corpus together. Some coverage differs from
    # process to process (hash keys are random, so which keys collide changes from run to run):
    # more passes, each a new process, add the inputs that reach in it what the set does not. On
    # fuzz_call's seeds, after 8 passes the two edges that hang on a collision were still reached
    # half as often as from the whole corpus; after 24, as often.
    before=$(count_files "$seeds")
    fresh="$build_dir/merge/$target"
    merge_log="$build_dir/logs/$target.merge.log"
    rm -rf "$fresh"
    mkdir -p "$fresh"
    merged=1
    nice -n 10 "$binary" -set_cover_merge=1 "${merging[@]}" "$fresh" "$seeds" "$work" >"$merge_log" 2>&1 || merged=0
    for ((pass = 1; pass <= 24 && merged == 1; pass++)); do
      nice -n 10 "$binary" -merge=1 "${merging[@]}" "$fresh" "$seeds" "$work" >>"$merge_log" 2>&1 || merged=0
    done
    # A merge whose inner process stops at every input keeps nothing: never let that empty the seeds.
    if [[ $merged -eq 0 || ( $(count_files "$fresh") -eq 0 && $((before + $(count_files "$work"))) -gt 0 ) ]]; then
      printf '%-15s FAILED merging (the seeds are as they were); log %s\n' "$target" "$merge_log"
      failed+=("$target")
      continue
    fi
    store_seeds "$target" "$fresh"
    if [[ -d $seed_root/$target ]]; then stored="$seed_root/$target/"; else stored="$seed_root/$target.tar.xz"; fi
    printf '%-15s merged: seed corpus %s -> %s files, in %s\n' "$target" "$before" "$(count_files "$fresh")" "${stored#"$here/"}"
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
