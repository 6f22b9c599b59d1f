#!/usr/bin/env bash
# Draws the word-mark and the end cards into backend/assets (committed).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
ZELKO_TARGET=zelko-artwork "$root/scripts/build.sh"
"${ZELKO_BUILD_DIR:-$root/build}/backend/zelko-artwork" "$root/backend/assets"
