#!/usr/bin/env bash
# Installs what is missing, builds and starts the application on this desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The app draws its windows, captures the screen and injects input through
# X11: without a display there is nothing to start it on.
if [ -z "${DISPLAY:-}" ]; then
  echo "error: no X11 display (DISPLAY is not set): run this from an X11 desktop session." >&2
  exit 1
fi
if [ "${XDG_SESSION_TYPE:-}" = wayland ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "warning: this is a Wayland session. The windows open through XWayland, but sharing the" >&2
  echo "         screen and remote control need an X11 session (choose one at the login screen)." >&2
fi

"$root/scripts/install-deps.sh" --build-only
# shellcheck source=node.sh
. "$root/scripts/node.sh"
use_node
"$root/scripts/build.sh" -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF
GDK_BACKEND=x11 exec "${BUILD_DIR:-$root/build}/src/app/tavrin-desktop" "$@"
