#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (Ninja, ccache).
# Extra arguments go to the CMake configure step; ZELKO_TARGET builds one
# target only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZELKO_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ] || [ "$#" -gt 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
fi
cmake --build "$build" --parallel "${ZELKO_JOBS:-2}" ${ZELKO_TARGET:+--target "$ZELKO_TARGET"}
