#!/bin/sh
# Runs every fuzz target of a fuzz build (cmake --preset fuzz) for a bounded time, at most JOBS
# at once, each from its seeds (written fresh by write_fuzz_seeds) and the corpus it grew in
# earlier runs, with fuzz/<name>.dict when there is one. A target is fuzz/<name>_fuzz.cpp:
# adding that one file adds it here.
#
# A single allocation past the malloc limit counts as a finding, so an input that makes a reader
# allocate far beyond its size is caught as surely as a crash, a hang, a leak or a sanitizer
# report. An input is a hang past 30 seconds, and the process out of memory past 2 GB, unless the
# target's header allows more.
#
#   tools/run_fuzz.sh [BUILD_DIR] [SECONDS] [JOBS]      defaults: build/fuzz 60 6
#
# FUZZ_TARGETS="map entity" runs only those targets; FUZZ_RUNS names another folder than
# <BUILD_DIR>/fuzz-runs for the corpus, logs and findings (for runs side by side).
#
# Prints one line per target (runs, executions per second, coverage and features reached) and
# exits 1 when any target found something; the input is kept in the findings folder.
set -e
src=$(cd "$(dirname "$0")/.." && pwd)

if [ "$1" = "--one" ]; then
    # one target: --one <binary> <seconds> <runs dir>
    bin=$2
    seconds=$3
    runs=$4
    name=$(basename "$bin" _fuzz)
    mkdir -p "$runs/corpus/$name" "$runs/findings/$name" "$runs/logs"
    dict=""
    if [ -f "$src/fuzz/$name.dict" ]; then
        dict="-dict=$src/fuzz/$name.dict"
    fi
    # seeds/<name>, or the seed folders a target names on a line "// fuzz seeds: a b" (a target
    # that reads a format another target has seeds for needs no seeds of its own)
    kinds=$(sed -n 's#^// fuzz seeds: ##p' "$src/fuzz/${name}_fuzz.cpp" 2>/dev/null)
    seeds=""
    for kind in ${kinds:-$name}; do
        [ -d "$runs/seeds/$kind" ] && seeds="$seeds $runs/seeds/$kind"
    done
    # a target whose inputs may rightly take long or grow the process past 2 GB says so on a
    # line "// fuzz timeout: 120" or "// fuzz rss limit: 4096" (megabytes)
    timeout=$(sed -n 's#^// fuzz timeout: ##p' "$src/fuzz/${name}_fuzz.cpp" 2>/dev/null)
    rss=$(sed -n 's#^// fuzz rss limit: ##p' "$src/fuzz/${name}_fuzz.cpp" 2>/dev/null)
    status=0
    "$bin" -max_total_time="$seconds" -timeout="${timeout:-30}" -rss_limit_mb="${rss:-2048}" -malloc_limit_mb=256 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$runs/findings/$name/" \
        $dict "$runs/corpus/$name" $seeds >"$runs/logs/$name.log" 2>&1 || status=$?
    echo "$status" >"$runs/logs/$name.status"
    exit 0
fi

build=${1:-build/fuzz}
seconds=${2:-60}
jobs=${3:-6}
runs=${FUZZ_RUNS:-$build/fuzz-runs}
rm -rf "$runs/seeds" "$runs/logs"
"$build/fuzz/write_fuzz_seeds" "$runs/seeds" >/dev/null
if [ -n "$FUZZ_TARGETS" ]; then
    targets=$(for name in $FUZZ_TARGETS; do echo "$build/fuzz/${name}_fuzz"; done)
else
    targets=$(ls "$build"/fuzz/*_fuzz)
fi
echo "fuzzing $(echo "$targets" | wc -l) targets for $seconds s each, $jobs at a time"
echo "$targets" | xargs -P "$jobs" -I{} sh "$0" --one {} "$seconds" "$runs"

passed=0
failed=0
printf '%-16s %10s %8s %7s %7s  %s\n' target runs exec/s cov ft result
for bin in $targets; do
    name=$(basename "$bin" _fuzz)
    log="$runs/logs/$name.log"
    status=$(cat "$runs/logs/$name.status" 2>/dev/null || echo 1)
    line=$(grep -E '^#[0-9]+' "$log" | grep 'cov:' | tail -n 1)
    execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}')
    speed=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}')
    cov=$(echo "$line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
    if [ "$status" = 0 ]; then
        result=ok
        passed=$((passed + 1))
    else
        result="FOUND (see $log)"
        failed=$((failed + 1))
    fi
    printf '%-16s %10s %8s %7s %7s  %s\n' "$name" "${execs:-?}" "${speed:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
