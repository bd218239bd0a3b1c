#!/usr/bin/env bash
# Runs the fuzz targets of fuzz/ on their seed corpora and reports executions and crashes.
#
#   scripts/fuzz.sh [--build DIR] [--seconds N | --runs N] [--jobs N] [--timeout N] [TARGET...]
#
# --build DIR   a build configured with -DVINDARA_FUZZ=ON (default: build-sanitize, made by
#               scripts/test-sanitize.sh)
# --seconds N   fuzz each target for N seconds (default 10)
# --runs N      fuzz each target for N executions instead (a long run: --runs 10000000)
# --jobs N      targets fuzzed at once (default 1)
# --timeout N   seconds one input may run before it counts as a hang (default 60; raise it when the
#               fuzzers may be paused, e.g. with SIGSTOP while the machine does something else)
# TARGET        names from fuzz/corpus (default: all of them)
#
# New inputs go to DIR/fuzz-work/<target>/corpus, never into the checked-in corpus; an input that
# crashes is kept as DIR/fuzz-work/<target>/crash-<sha1> and the log as .../fuzz.log. The exit
# status is non-zero when any target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

build=build-sanitize
budget=(-max_total_time=10)
jobs=1
timeout=60
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --seconds) budget=(-max_total_time="$2"); shift 2 ;;
    --runs) budget=(-runs="$2"); shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for d in fuzz/corpus/*/; do targets+=("$(basename "$d")"); done
fi

# One target: fuzz it, then print "<target> <executions> <crashes> <seconds>".
run_one() {
  local name=$1
  local binary=$build/fuzz/fuzz_$name
  local work=$build/fuzz-work/$name
  if [ ! -x "$binary" ]; then
    echo "fuzz.sh: $binary is missing (configure with -DVINDARA_FUZZ=ON and build)" >&2
    return 2
  fi
  mkdir -p "$work/corpus"
  local start=$SECONDS status=0
  # Leaks are checked by LeakSanitizer at the end of each input; a fixed seed repeats a run; an
  # input that runs longer than the time-out (a minute by default) counts as a hang. The program's own log lines are dropped
  # (sanitizer reports and findings still show).
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions="$source_dir/tests/sanitizers/ubsan.supp" \
    "$binary" -seed=1 "${budget[@]}" -timeout="$timeout" -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=2 \
    -dict="$source_dir/fuzz/vindara.dict" -artifact_prefix="$work/" \
    "$work/corpus" "$source_dir/fuzz/corpus/$name" > "$work/fuzz.log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -1)
  if [ -z "$runs" ]; then runs=$(grep -o '#[0-9]*' "$work/fuzz.log" | tail -1 | tr -d '#'); fi
  local crashes=0
  if [ "$status" -ne 0 ]; then
    crashes=1
    echo "fuzz.sh: $name failed (status $status); the end of $work/fuzz.log:" >&2
    tail -40 "$work/fuzz.log" >&2
  fi
  echo "$name ${runs:-0} $crashes $((SECONDS - start))"
  return "$status"
}

# The targets that read files write each input to a scratch folder first (fuzz/FuzzSupport.cpp):
# on a disk file system that write-back costs more than the parsing, so it goes to memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
  export TMPDIR=/dev/shm
fi
# What the targets store (a control-line "terminate" writes the user defaults) goes to folders of
# this run, never to the user's own.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/vindara-fuzz.XXXXXX")
export XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data XDG_CACHE_HOME=$scratch/cache

export -f run_one
export build source_dir timeout
export budget_text="${budget[*]}"

failed=0
results=$(mktemp)
trap 'rm -rf "$results" "$scratch"' EXIT
printf '%s\n' "${targets[@]}" |
  xargs -P "$jobs" -I{} bash -c 'budget=($budget_text); run_one "$@"' _ {} >> "$results" || failed=1

printf '%-20s %12s %8s %8s\n' target executions crashes seconds
while read -r name runs crashes secs; do
  printf '%-20s %12s %8s %8s\n' "$name" "$runs" "$crashes" "$secs"
done < "$results"
exit "$failed"
