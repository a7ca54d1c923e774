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
# shellcheck source=lesson_env.sh
. "$root/bench/lesson_env.sh" "${BENCH_DISPLAY:-120}"
lesson_env_run "$build/bench/$bench" "$@"
