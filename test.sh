#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets with clang and runs each
# for a short while, then builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, then runs the tests that
# drive shared objects from several threads (label "threads") under
# ThreadSanitizer, builds the release tree, and last checks the format. A
# compiler warning in our code stops every build.
#   ZERIN_FUZZ_SECONDS   seconds per fuzz target (default 20; 0 skips fuzzing)
set -euo pipefail
cd "$(dirname "$0")"

./tools/install-deps.sh

jobs="${ZERIN_JOBS:-$(nproc)}"

if [ "${ZERIN_FUZZ_SECONDS:-20}" != "0" ] && ls fuzz/*.cmake >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZERIN_FUZZ=ON
  cmake --build build/fuzz -j"$jobs"
  ctest --test-dir build/fuzz --output-on-failure -j"$jobs"
fi

# The benchmarks are built too (not run), so that a change that breaks one is
# seen here; bench/compare.sh runs them from the release build.
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZERIN_SANITIZE=ON -DZERIN_BENCH=ON
cmake --build build/asan -j"$jobs"
ctest --test-dir build/asan --output-on-failure -j"$jobs"

# ThreadSanitizer: only the libraries and the test targets with tests labelled
# "threads" are built, and only those tests run. Every process, children
# included, writes its reports to build/tsan/tsan-reports; any report there
# fails the step, as does a failing test.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZERIN_TSAN=ON -DZERIN_BENCH=OFF
cmake --build build/tsan -j"$jobs" --target zerin_thread_tests
rm -rf build/tsan/tsan-reports
mkdir -p build/tsan/tsan-reports
tsan_failed=0
ctest --test-dir build/tsan -L threads --output-on-failure -j"$jobs" || tsan_failed=1
if [ -n "$(ls -A build/tsan/tsan-reports)" ]; then
  cat build/tsan/tsan-reports/*
  echo "ThreadSanitizer reported the races above (reports in build/tsan/tsan-reports)" >&2
  tsan_failed=1
fi
[ "$tsan_failed" -eq 0 ]

# The release build (benchmarks included) is built, not run: its optimiser
# sees warnings that the debug build does not.
./tools/release-tree.sh build/release
cmake --build build/release -j"$jobs"

# Last, so that a file out of format never hides a test's result; the
# message names the files and the command that fixes them.
./tools/format.sh --check
