#!/usr/bin/env bash
# Capture pipeline benchmarks under a private 1920x1080 Xvfb, in one run:
# Google Benchmark figures (the floor: libyuv's conversion alone, back to back
# and once per 1/24 s; push_frame; capture + conversion + hand-over of a
# changed screen; a tick of an unchanged screen), then the pump's achieved
# rate per quality level and CPU per frame of ours, ffmpeg's x11grab,
# GStreamer's ximagesrc and both floors, and per tick of an unchanged screen
# beside the pump thread's bare wait, with medians and spread. Not part of the
# test command.
# Usage: bench/capture.sh [seconds per run] [rounds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake --build "$build" --target capture_bench capture_rates >/dev/null
command -v ffmpeg >/dev/null || { echo "ffmpeg missing (scripts/install-deps.sh)"; exit 1; }
if ! command -v gst-launch-1.0 >/dev/null || ! gst-inspect-1.0 ximagesrc >/dev/null 2>&1; then
  echo "GStreamer's ximagesrc missing (scripts/install-deps.sh --bench): its column is left out"
fi
n=140
while [ -e "/tmp/.X${n}-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 0.5
export DISPLAY=":$n"
"$build/bench/capture_bench" --benchmark_counters_tabular=true
"$build/bench/capture_rates" "${1:-5}" "${2:-3}"
