#!/usr/bin/env bash
# Installs what is missing, builds and starts the application on this desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --build-only
"$root/scripts/build.sh" -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF
exec "${BUILD_DIR:-$root/build}/src/lib/app/tavrin-desktop" "$@"
