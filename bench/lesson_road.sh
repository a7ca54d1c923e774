#!/usr/bin/env bash
# The lesson road benchmarks with the real program: a private Xvfb, a D-Bus
# session with an unlocked keyring, the node peers (npm ci in tests/peers/*).
# Needs root (the network namespace).
# Usage: bench/lesson_road.sh [build-folder] [benchmark options]
# LESSON_BENCH names another program of the same set-up (bench/lesson_soak.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then build=$1; shift; fi
# shellcheck source=../scripts/node.sh
. "$root/scripts/node.sh"
use_node
bench=${LESSON_BENCH:-lesson_road_bench}
cmake --build "$build" --target "$bench" >/dev/null
display_num=${BENCH_DISPLAY:-120}
while [ -e "/tmp/.X${display_num}-lock" ]; do display_num=$((display_num + 1)); done
Xvfb ":${display_num}" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
scratch=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
sleep 0.5
export DISPLAY=":${display_num}" NO_AT_BRIDGE=1 GDK_BACKEND=x11
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
export BENCH="$build/bench/$bench"
dbus-run-session -- bash -c 'echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$BENCH" "$@"' bench "$@"
