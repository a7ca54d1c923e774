#!/usr/bin/env bash
# Capture pipeline benchmarks under a private 1920x1080 Xvfb: Google Benchmark
# figures (conversion; capture + conversion + hand-over per frame), then the
# pump's achieved rate per quality level and CPU per frame next to ffmpeg.
# Usage: bench/capture.sh [seconds per run]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake --build "$build" --target capture_bench capture_rates >/dev/null
command -v ffmpeg >/dev/null || { echo "ffmpeg missing (scripts/install-deps.sh)"; exit 1; }
n=140
while [ -e "/tmp/.X${n}-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 0.5
export DISPLAY=":$n"
"$build/bench/capture_bench" --benchmark_counters_tabular=true
"$build/bench/capture_rates" "${1:-10}"
