#!/bin/sh
# Input benchmarks: reader throughput and injection latency (median of
# repetitions). Needs an X server in DISPLAY for the latency figures.
# Usage: bench/input.sh [build-folder]
set -eu
build=${1:-build}
cmake --build "$build" --target input_bench >/dev/null
exec "$build/bench/input_bench" --benchmark_repetitions=10 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2
