#!/usr/bin/env bash
# Sets up the machine, builds, and starts the backend service in the
# foreground (default http://127.0.0.1:8100). Arguments go to zelko-backend.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" --run
# The service alone: no test programs, no test packages.
ZELKO_TARGET=zelko-backend "$root/scripts/build.sh" -DZELKO_BUILD_TESTS=OFF
exec "${ZELKO_BUILD_DIR:-$root/build}/backend/zelko-backend" "$@"
