#!/usr/bin/env bash
# The release tree that ./run.sh, ./test.sh and bench/compare.sh share: a
# tree an older ./run.sh configured without the benchmarks gets them (so
# compare.sh finds its programs) and keeps its build type; a new one is a
# release tree with them; a tree that has them is left as it is.
#   release_tree_test.sh <source folder>
set -uo pipefail
source="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}
cached() { grep "^$2:" "$1/CMakeCache.txt" | cut -d= -f2; }
# grep reads to the end, so that ninja never writes into a closed pipe.
has_bench_target() { ninja -C "$1" -t targets all 2>/dev/null | grep '^zip_bench:' >/dev/null; }

# Made as the demo used to make it.
old="$work/old"
cmake -S "$source" -B "$old" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZERIN_BENCH=OFF >/dev/null || fail "configure"
has_bench_target "$old" && fail "the fixture already has the benchmarks"
"$source/tools/release-tree.sh" "$old" 2>"$work/said" || fail "release-tree.sh on a tree without benchmarks"
[ "$(cached "$old" ZERIN_BENCH)" = ON ] || fail "ZERIN_BENCH is $(cached "$old" ZERIN_BENCH), not ON"
has_bench_target "$old" || fail "no benchmark program to build in $old"
[ "$(cached "$old" CMAKE_BUILD_TYPE)" = Release ] || fail "the build type changed"
grep -q "configured without the benchmarks" "$work/said" || fail "it did not say why it configured again"

# A tree with the benchmarks, of another type, is left alone.
debug="$work/debug"
cmake -S "$source" -B "$debug" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZERIN_BENCH=ON >/dev/null || fail "configure"
before=$(stat -c %Y.%s "$debug/CMakeCache.txt")
"$source/tools/release-tree.sh" "$debug" || fail "release-tree.sh on a tree with benchmarks"
[ "$(stat -c %Y.%s "$debug/CMakeCache.txt")" = "$before" ] || fail "a tree with the benchmarks was configured again"
[ "$(cached "$debug" CMAKE_BUILD_TYPE)" = Debug ] || fail "the build type changed"

# None yet: a release tree with them.
fresh="$work/fresh"
"$source/tools/release-tree.sh" "$fresh" || fail "release-tree.sh on no tree"
[ "$(cached "$fresh" CMAKE_BUILD_TYPE)" = Release ] || fail "a new tree is not a release tree"
has_bench_target "$fresh" || fail "a new tree has no benchmarks"

exit $failed
