#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test suite.
# Exits non-zero on any failure; the last lines are CTest's own summary
# (each phase's time is said as it ends).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
phase() { echo "test.sh: $1 took $((SECONDS - started)) s"; started=$SECONDS; }
started=$SECONDS
"$root/scripts/setup.sh"
phase "setup"
"$root/scripts/build.sh" -DZELKO_BUILD_TESTS=ON
phase "build"
build="${ZELKO_BUILD_DIR:-$root/build}"
cd "$build"
# Three at once on two cores: the browser flows and the services wait on
# one another much of the time (two kept a core idle a third of the run).
status=0
ctest --output-on-failure --parallel "${ZELKO_TEST_JOBS:-3}" --timeout 600 "$@" || status=$?
phase "tests"
exit "$status"
