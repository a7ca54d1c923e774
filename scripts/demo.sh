#!/usr/bin/env bash
# Tries the whole lesson on this machine without a school platform: installs
# what is missing, builds, starts the identity provider, the platform and the
# media server stand-ins of tests/peers on this machine, the teacher's page,
# and the program pointed at them. Ctrl+C or quitting the program ends all of
# it. Its settings, keyring and logs stay in $TAVRIN_DEMO_DIR (default .demo/
# in the checkout).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${TAVRIN_DEMO_DIR:-$root/.demo}

if [ -z "${DISPLAY:-}" ]; then
  echo "error: no X11 display (DISPLAY is not set): run this from an X11 desktop session." >&2
  exit 1
fi

mkdir -p "$dir"
exec 9>"$dir/demo.lock"
if ! flock -n 9; then
  echo "error: a demo is already running (pid $(cat "$dir/demo.pid" 2>/dev/null || echo '?'), folder $dir):" \
       "end it first with Ctrl+C in its terminal or by quitting its program." >&2
  exit 1
fi
echo $$ >"$dir/demo.pid"

# The media library leaves loopback out of its connection candidates: the
# screen travels over an address of this machine (it never leaves it).
if ! ip -o addr show scope global 2>/dev/null | grep -q inet; then
  echo "error: this machine has no network address besides loopback, which the program's media library" >&2
  echo "       does not use for the screen; connect any network (nothing is sent over it) and try again." >&2
  exit 1
fi

"$root/scripts/install-deps.sh" --demo
# shellcheck source=node.sh
. "$root/scripts/node.sh"
use_node
for peer in oidc fake-platform livekit-server; do
  [ -d "$root/tests/peers/$peer/node_modules" ] ||
    (cd "$root/tests/peers/$peer" && npm ci --no-audit --no-fund --loglevel=error)
done
"$root/scripts/build.sh" -DTAVRIN_BUILD_TESTS=OFF -DTAVRIN_BUILD_BENCH=OFF

# The program's keyring is one of the demo's own, on a session bus of its own;
# the teacher's page opens in the user's session.
NO_AT_BRIDGE=1 node "$root/demo/demo.mjs" --exe "${BUILD_DIR:-$root/build}/src/app/tavrin-desktop" --dir "$dir" --own-keyring &
demo_pid=$!
trap 'kill -TERM "$demo_pid" 2>/dev/null || true; wait "$demo_pid" || true; exit 130' INT TERM HUP
status=0
wait "$demo_pid" || status=$?
exit "$status"
