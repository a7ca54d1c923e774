#!/usr/bin/env bash
# Memory and threads over many shares, republishes and drops, with the real
# program in the lesson benchmark's set-up. Needs root (the network namespace).
# Usage: bench/lesson_soak.sh [build-folder] [--cycles N] [--drop-every K] [--smaps DIR]
set -euo pipefail
LESSON_BENCH=lesson_soak exec "$(dirname "$0")/lesson_road.sh" "$@"
