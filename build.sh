#!/usr/bin/env bash
# Builds the TZ-4 beacon decoder on Debian 12, installing the Debian packages
# it needs when they are missing (as root, or through sudo).
#
#   ./build.sh test   build, then run every test
#   ./build.sh run    build, then start the window (or, without a display,
#                     decode the sample log with tz4-decode)
set -euo pipefail
cd "$(dirname "$0")"

BUILD_DIR=build
PACKAGES=(cmake g++ ninja-build qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
          libxkbcommon-dev libgtest-dev fonts-dejavu-core)

install_missing() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null; then
      sudo=(sudo)
    else
      echo "Missing packages: ${missing[*]}. Install them as root and run this again." >&2
      exit 1
    fi
  fi
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$BUILD_DIR" --parallel "$(nproc)"
}

run_tests() {
  install_missing "${PACKAGES[@]}"
  build -DTZ4_BUILD_TESTS=ON
  ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"
}

run_program() {
  install_missing "${PACKAGES[@]}"
  build -DTZ4_BUILD_TESTS=OFF
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec "$BUILD_DIR/ui/tz4-telemetry"
  fi
  local sample_dir="$BUILD_DIR/sample"
  mkdir -p "$sample_dir"
  cp samples/sample-pass.kss "$sample_dir/"
  echo "No display found: decoding the sample log with tz4-decode instead."
  "$BUILD_DIR/app/tz4-decode" "$sample_dir/sample-pass.kss"
}

case "${1:-run}" in
  test) run_tests ;;
  run) run_program ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac
