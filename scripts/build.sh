#!/usr/bin/env bash
# Configures and builds the whole tree into build/ (Ninja, ccache), and the
# interface into ui/dist.
# Extra arguments go to the CMake configure step; ZELKO_TARGET builds one
# target only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZELKO_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ] || [ "$#" -gt 0 ]; then
  cmake -S "$root" -B "$build" -G Ninja "$@" >/dev/null
fi
cmake --build "$build" --parallel "${ZELKO_JOBS:-2}" ${ZELKO_TARGET:+--target "$ZELKO_TARGET"}

# The interface (ui/dist), when its packages are installed and its sources
# are newer than the last build.
ui="$root/ui"
if [ -d "$ui/node_modules" ]; then
  if [ ! -f "$ui/dist/index.html" ] || [ -n "$(find "$ui/src" "$ui/public" "$ui/index.html" "$ui/package-lock.json" \
        "$ui/vite.config.ts" "$ui/tsconfig.json" -newer "$ui/dist/index.html" -print -quit)" ]; then
    echo "build: the interface"
    if ! (cd "$ui" && npm run --silent build >"$build/ui-build.log" 2>&1); then
      cat "$build/ui-build.log"
      exit 1
    fi
  fi
fi
