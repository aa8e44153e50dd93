#!/bin/sh
# Makes the trace benchmark's workload and runs it: a generated level of about BRUSHES brushes
# compiled by korvex (and vised when VIS=1), COUNT light-like segments from it, then trace_bench
# on THREADS threads (and Embree beside it when it was built with Embree). Extra arguments after
# WORK_DIR go to the tracing run (such as -patchshadows).
#   bench/trace_bench.sh BUILD_DIR [BRUSHES] [COUNT] [THREADS] [WORK_DIR]
set -e
build="$1"
brushes="${2:-8000}"
count="${3:-1000000}"
threads="${4:-6}"
work="${5:-/tmp/korvex_trace_bench}"
if [ $# -ge 5 ]; then shift 5; else shift $#; fi
mkdir -p "$work"
"$build/bench/trace_bench" -makelevel "$brushes" "$work/level.map"
"$build/korvex" "$work/level.map" > "$work/compile.log"
if [ "${VIS:-0}" = 1 ]; then
    "$build/korvex" -vis "$work/level" > "$work/vis.log"
fi
"$build/bench/trace_bench" -makesegments "$work/level.bsp" "$count" "$work/segments.txt"
"$build/bench/trace_bench" "$@" "$work/level.bsp" "$work/segments.txt" "$threads" "$work/results.txt"
