# shellcheck shell=bash
# Sourced by the benchmarks that run the real program: a private 1920x1080
# Xvfb from display $1 on, a scratch HOME and runtime folder (both gone at
# exit), and lesson_env_run, which runs its command in a D-Bus session with an
# unlocked keyring.
display_num=$1
while [ -e "/tmp/.X${display_num}-lock" ]; do display_num=$((display_num + 1)); done
Xvfb ":${display_num}" -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
scratch=$(mktemp -d)
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
sleep 0.5
export DISPLAY=":${display_num}" NO_AT_BRIDGE=1 GDK_BACKEND=x11
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"

lesson_env_run() {
  dbus-run-session -- bash -c 'echo -n bench | gnome-keyring-daemon --unlock --components=secrets >/dev/null; "$@"' bench "$@"
}
