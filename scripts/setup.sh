#!/usr/bin/env bash
# Brings a Debian 12 machine to a working build of Zelko: installs the Debian
# packages the build, the tests and the benchmarks need ("--run": only what
# building and running the service needs). Safe to run again; quiet when
# everything is already present.
set -euo pipefail

# What building and running the service needs.
PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-url1.81-dev
  nlohmann-json3-dev libspdlog-dev libfmt-dev libcli11-dev
  libcurl4-openssl-dev libssl-dev libcairo2-dev libfreetype-dev libpango1.0-dev libpng-dev libaubio-dev
  libpugixml-dev libfftw3-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-video-dev libopencv-objdetect-dev opencv-data
  libwebrtc-audio-processing-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libsodium-dev
  gstreamer1.0-libav gstreamer1.0-plugins-good gstreamer1.0-gl xdg-utils
  fonts-dejavu-core fonts-liberation2 fonts-noto-color-emoji fonts-noto-cjk
  ffmpeg zenity
)
# What the tests and the benchmarks need on top ("--run" leaves them out).
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  wrk procps curl python3 util-linux
  xvfb xauth xdotool libxml2-utils espeak-ng
  chromium dbus-daemon dbus-x11 imagemagick minisign at-spi2-core gnome-keyring
  webkit2gtk-driver libsecret-tools gpsbabel melt
)
run_only=0
if [ "${1:-}" = "--run" ]; then run_only=1; fi
if [ "$run_only" -eq 0 ]; then PACKAGES+=("${TEST_PACKAGES[@]}"); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js builds the interface and runs the interface and SDK tests; the
# machine's own is used when present.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

root="$(cd "$(dirname "$0")/.." && pwd)"

# The interface's npm packages, exactly as locked (again when the lock changed).
ui="$root/ui"
if [ ! -f "$ui/node_modules/.package-lock.json" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  echo "setup: installing the interface packages"
  (cd "$ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

[ "$run_only" -eq 1 ] && exit 0

# npm packages of the tests, exactly as locked.
sdk="$root/backend/tests/sdk"
if [ ! -d "$sdk/node_modules/@google/genai" ] || [ ! -d "$sdk/node_modules/@garmin/fitsdk" ]; then
  echo "setup: installing the SDK test packages"
  (cd "$sdk" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
