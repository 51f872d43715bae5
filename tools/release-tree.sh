#!/usr/bin/env bash
# Configures the release tree the way ./run.sh, ./test.sh and
# bench/compare.sh all use it: optimised, benchmarks included. A tree that
# exists keeps its settings and what it has built; it is configured again,
# with the benchmarks turned on, only when it was made without them (by an
# older ./run.sh, or by hand).
#   tools/release-tree.sh [build folder]    (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"

if [ -f "$build/build.ninja" ] && grep -q '^ZERIN_BENCH:BOOL=ON$' "$build/CMakeCache.txt" 2>/dev/null; then
  exit 0
fi
if [ -f "$build/CMakeCache.txt" ]; then
  echo "$build was configured without the benchmarks; configuring it with them" >&2
  cmake -S . -B "$build" -DZERIN_BENCH=ON >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERIN_BENCH=ON >/dev/null
fi
