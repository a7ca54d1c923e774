#!/usr/bin/env bash
# Installs every Debian package the build, the app and the tests need, and a
# Node.js new enough for the page tooling. Safe to run again: only what is
# missing is installed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

build_pkgs=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  libx11-dev libxext-dev libxrandr-dev libxtst-dev libxfixes-dev libxdamage-dev libyuv-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libzip-dev libarchive-dev libbrotli-dev
  libprotobuf-dev protobuf-compiler libgtest-dev libgmock-dev libbenchmark-dev
  libboost1.81-dev nodejs npm
)
# The fuzz round of the tests builds with clang (libFuzzer, sanitizers); its
# fuzzer and sanitizer runtimes are a package of their own, one per clang
# version (Debian 12's clang is 14; the check below follows the one on PATH).
# The archive target compresses its tar inputs with zlib.
test_build_pkgs=(clang libclang-rt-14-dev zlib1g-dev)
test_pkgs=(
  xvfb xauth x11-xserver-utils x11-utils x11-xkb-utils xdotool xclip dbus gnome-keyring
  libsecret-tools picom openbox imagemagick chromium procps ffmpeg iproute2 minisign
)
# Only bench/capture.sh uses these (GStreamer's ximagesrc is one of its
# yardsticks): installed with --bench, never by the test command.
bench_pkgs=(gstreamer1.0-tools gstreamer1.0-plugins-good)
# scripts/demo.sh runs the program on a session bus and keyring of its own and
# opens the teacher's page in the user's browser.
demo_pkgs=(dbus gnome-keyring libglib2.0-bin xdg-utils iproute2)

want=("${build_pkgs[@]}")
case "${1:-}" in
  --build-only) ;;
  --demo) want+=("${demo_pkgs[@]}") ;;
  --bench) want+=("${test_build_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) want+=("${test_build_pkgs[@]}" "${test_pkgs[@]}") ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
updated=""
install() {
  echo "installing: $*"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  [ -n "$updated" ] || $SUDO apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$@"
}

missing=()
for p in "${want[@]}"; do
  # node and npm may come from outside Debian's packages on a developer
  # machine; their version is checked below, not here.
  if [ "$p" = nodejs ] && command -v node >/dev/null; then continue; fi
  if [ "$p" = npm ] && command -v npm >/dev/null; then continue; fi
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] || install "${missing[@]}"

if [ "${1:-}" != --build-only ] && [ "${1:-}" != --demo ]; then
  # The runtimes must be those of the clang that builds the fuzz targets.
  clang_major=$("${FUZZ_CXX:-clang++}" -dumpversion | cut -d. -f1)
  installed "libclang-rt-$clang_major-dev" || install "libclang-rt-$clang_major-dev"
  "$root/scripts/fuzz-toolchain.sh"
fi

# shellcheck source=node.sh
. "$root/scripts/node.sh"
ensure_node
