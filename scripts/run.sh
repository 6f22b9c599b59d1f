#!/usr/bin/env bash
# Sets up the machine, builds, and starts Zelko:
#   ./scripts/run.sh            the desktop application when a display is
#                               available, else the service alone with the
#                               interface at http://localhost:8100
#   ./scripts/run.sh --port N   the service alone (arguments go to zelko-backend)
#   ./scripts/run.sh FOLDER     the whole job on this computer, without any key:
#                               the clips analysed locally, the session stored, a
#                               highlight video and an FCPXML written (zelko-ride;
#                               further arguments go to it, see zelko-ride --help)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh" --run
bin="${ZELKO_BUILD_DIR:-$root/build}/backend"
build() { ZELKO_TARGET="$1" "$root/scripts/build.sh" -DZELKO_BUILD_TESTS=OFF; }
if [ "$#" -gt 0 ] && [ "${1#-}" = "$1" ] && [ -e "$1" ]; then
  build zelko-ride
  exec "$bin/zelko-ride" "$@"
fi
if [ "$#" -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  build zelko
  exec "$bin/zelko"
fi
build zelko-backend
echo "Zelko: open http://localhost:8100 in a browser"
exec "$bin/zelko-backend" "$@"
