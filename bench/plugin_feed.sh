#!/bin/sh
# Entity decoding of the plugin feed: time per MiB of text made of "&" (each
# one a possible entity) against plain text of the same size, at 1 and 4 MiB,
# with the ratios. Linear decoding keeps both ratios near a small constant.
# Usage: bench/plugin_feed.sh [build-folder]
set -eu
build=${1:-${BUILD_DIR:-build}}
cmake --build "$build" --target plugin_feed_bench >/dev/null
exec "$build/bench/plugin_feed_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.2
