#!/usr/bin/env bash
# Builds the benchmarks (Release) into build-bench/ and prints their figures.
# Not part of the test command: timings on shared machines are noisy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
build="$root/build-bench"
ZELKO_BUILD_DIR="$build" "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release \
  -DZELKO_BUILD_BENCH=ON -DZELKO_BUILD_TESTS=OFF
for b in "$build"/backend/bench/*_bench; do
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time=0.5
done
