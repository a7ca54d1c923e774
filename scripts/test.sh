#!/usr/bin/env bash
# Installs what is missing, builds, starts the services the tests need
# (Xvfb, a D-Bus session, an unlocked keyring) and runs every test: once in
# a normal build and once more with AddressSanitizer and UBSan
# (TAVRIN_NO_SANITIZE=1 skips the second round), then the fuzz round
# (scripts/fuzz.sh: every fuzz target for a bounded time). Every round always
# runs; the exit code is non-zero when any had a failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
asan_build=${build}-asan
export BUILD_DIR=$build ASAN_BUILD_DIR=$asan_build ROOT=$root

"$root/scripts/install-deps.sh"
# shellcheck source=node.sh
. "$root/scripts/node.sh"
use_node
# Test peers written for node (identity provider, fake platform, media server).
for peer in "$root"/tests/peers/*/; do
  [ -f "$peer/package-lock.json" ] || continue
  (cd "$peer" && npm ci --no-audit --no-fund --loglevel=error)
done
"$root/scripts/build.sh" -DTAVRIN_BUILD_TESTS=ON -DTAVRIN_BUILD_BENCH=ON
if [ -z "${TAVRIN_NO_SANITIZE:-}" ]; then
  BUILD_DIR=$asan_build "$root/scripts/build.sh" -DTAVRIN_SANITIZE=ON -DTAVRIN_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
fi

# A private X server; -noreset keeps user-defined monitors alive between clients.
display_num=99
while [ -e "/tmp/.X${display_num}-lock" ] || [ -e "/tmp/.X11-unix/X${display_num}" ]; do
  display_num=$((display_num + 1))
done
Xvfb ":${display_num}" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
# Tests write their own state below a scratch home, never the user's.
scratch=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 1 100); do
  [ -e "/tmp/.X11-unix/X${display_num}" ] && break
  sleep 0.05
done

export DISPLAY=":${display_num}" NO_AT_BRIDGE=1 GDK_BACKEND=x11
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

dbus-run-session -- bash -c '
  set -uo pipefail
  echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  failed=()
  (cd "$BUILD_DIR" && ctest --output-on-failure --parallel "$(nproc)" --timeout 300) || failed+=("normal build")
  if [ -z "${TAVRIN_NO_SANITIZE:-}" ]; then
    echo "== sanitizer build =="
    # GTK and WebKit keep caches for the life of the process: leaks are not ours to judge.
    # scripts/ubsan.supp exempts only the vptr misreports of the JavaScript engine library.
    (cd "$ASAN_BUILD_DIR" &&
      ASAN_OPTIONS=detect_leaks=0 \
      UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions="$ROOT/scripts/ubsan.supp" \
        ctest --output-on-failure --parallel "$(nproc)" --timeout 300) || failed+=("sanitizer build")
  fi
  echo "== fuzz round =="
  FUZZ_BUILD_DIR=${BUILD_DIR}-fuzz "$ROOT/scripts/fuzz.sh" || failed+=("fuzz round")
  if [ ${#failed[@]} -gt 0 ]; then
    echo "tests failed in: ${failed[*]}" >&2
    exit 1
  fi
'
