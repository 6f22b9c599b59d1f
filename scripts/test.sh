#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test suite.
# Exits non-zero on any failure; the last lines are CTest's own summary.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" -DZELKO_BUILD_TESTS=ON
build="${ZELKO_BUILD_DIR:-$root/build}"
cd "$build"
# Three at once on two cores: the browser flows and the services wait on
# one another much of the time (two kept a core idle a third of the run).
ctest --output-on-failure --parallel "${ZELKO_TEST_JOBS:-3}" --timeout 600 "$@"
