#!/usr/bin/env bash
# Sets up the machine, builds, and starts the backend service in the
# foreground (default http://127.0.0.1:8100). Arguments go to zelko-backend.
#
# Given a folder of footage (or one clip) first, it does the whole job on
# this computer instead, without any key: the clips analysed locally, the
# session stored, a highlight video and an FCPXML timeline written
# (zelko-ride; further arguments go to it, see zelko-ride --help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" --run
bin="${ZELKO_BUILD_DIR:-$root/build}/backend"
if [ "$#" -gt 0 ] && [ "${1#-}" = "$1" ] && [ -e "$1" ]; then
  ZELKO_TARGET=zelko-ride "$root/scripts/build.sh" -DZELKO_BUILD_TESTS=OFF
  exec "$bin/zelko-ride" "$@"
fi
# The service alone: no test programs, no test packages.
ZELKO_TARGET=zelko-backend "$root/scripts/build.sh" -DZELKO_BUILD_TESTS=OFF
exec "$bin/zelko-backend" "$@"
