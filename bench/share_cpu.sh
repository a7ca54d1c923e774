#!/usr/bin/env bash
# CPU while sharing a changing 1080p screen: the real program in a lesson
# beside ffmpeg's x11grab with libvpx VP8 (real time) and Debian's Chromium
# sharing through getDisplayMedia as VP8, at each quality preset, in
# interleaved rounds. A private Xvfb, a D-Bus session with an unlocked
# keyring, the node peers (npm ci in tests/peers/*). Needs root (the network
# namespace, which Chromium shares: its peer connections stay inside).
# Usage: [CORES=n] [STILL=1] bench/share_cpu.sh [build-folder] [seconds per run] [rounds]
# CORES=n: every process sees n cores online (a bind mount in a mount
# namespace of its own), as on a smaller machine; libwebrtc's and libvpx's
# encoder threads follow that count. STILL=1: GTK's animations are off, so the
# pages prefer reduced motion and their pulsing dots stand still.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
if [ $# -gt 0 ] && [ -d "$1" ]; then build=$1; shift; fi
# shellcheck source=../scripts/node.sh
. "$root/scripts/node.sh"
use_node
for tool in ffmpeg chromium; do
  command -v "$tool" >/dev/null || { echo "$tool missing (scripts/install-deps.sh)"; exit 1; }
done
cmake --build "$build" --target share_cpu_bench >/dev/null
# shellcheck source=lesson_env.sh
. "$root/bench/lesson_env.sh" 150
if [ -n "${STILL:-}" ]; then
  mkdir -p "$scratch/xdg/gtk-3.0"
  printf '[Settings]\ngtk-enable-animations=false\n' >"$scratch/xdg/gtk-3.0/settings.ini"
  export XDG_CONFIG_DIRS="$scratch/xdg${XDG_CONFIG_DIRS:+:$XDG_CONFIG_DIRS}"
fi
if [ -n "${CORES:-}" ]; then
  echo "0-$((CORES - 1))" >"$scratch/online"
  export ONLINE="$scratch/online"
  lesson_env_run unshare -m --propagation private \
    bash -c 'mount --bind "$ONLINE" /sys/devices/system/cpu/online && exec "$@"' bench \
    "$build/bench/share_cpu_bench" "$@"
else
  lesson_env_run "$build/bench/share_cpu_bench" "$@"
fi
