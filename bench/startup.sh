#!/usr/bin/env bash
# Start-up benchmark against the toolkit's floor: first paint and memory of the
# program and of a minimal GTK + WebKitGTK program, under a private Xvfb. Usage: bench/startup.sh [runs [program]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake --build "$build" --target startup_bench >/dev/null
n=120
while [ -e "/tmp/.X${n}-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
sleep 0.5
DISPLAY=":$n" NO_AT_BRIDGE=1 dbus-run-session -- "$build/bench/startup_bench" "${1:-7}" ${2:+"$2"}
