#!/usr/bin/env bash
# Runs each GoogleTest program of a build whole, as one process, with the
# environment the suite gives it (CTest runs each case in a process of its
# own): a case that passes alone but fails after another case of its program
# shows here. Each program's output goes to <build>/whole/<program>.log, and a
# failing one's is kept beside it under a name of its own; at the end it names
# the programs that failed and exits 1 if any did.
#   tools/whole.sh [-b build] [-s] [REGEX]
#     -b  the build folder (default build/asan)
#     -s  shuffle the order of the cases (--gtest_shuffle, a new seed each run)
#     REGEX  only the programs whose path matches
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/asan shuffle=
while getopts "b:s" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    s) shuffle=--gtest_shuffle ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
regex="${1:-.}"
[ -f "$build/CTestTestfile.cmake" ] || { echo "no tests in $build: build it first" >&2; exit 2; }
logs="$build/whole"
mkdir -p "$logs"

# Each program's discovery file names the program, the command that runs it
# (env with the suite's settings) and its folder.
field() { tr ' ' '\n' <"$2" | grep -A1 -x "$1" | tail -1 | sed 's/^\[==\[//; s/\]==\]$//'; }
# "shuffled, seed N" (gtest's seed, to run the same order again with
# --gtest_random_seed=N), or "in order".
order() { grep -m1 -o 'seed of [0-9]*' "$1" | sed 's/seed of /shuffled, seed /' || echo 'in order'; }
declare -A seen
failed=()
while IFS= read -r include; do
  program=$(field TEST_EXECUTABLE "$include")
  [ -n "$program" ] && [ -z "${seen[$program]:-}" ] || continue
  seen[$program]=1
  [[ "$program" =~ $regex ]] || continue
  IFS=';' read -r -a executor <<<"$(field TEST_EXECUTOR "$include")"
  folder=$(field TEST_WORKING_DIR "$include")
  log="$logs/$(basename "$program").log"
  if (cd "$folder" && "${executor[@]}" "$program" $shuffle) >"$log" 2>&1; then
    echo "passed: $(basename "$program") ($(order "$log"))"
  else
    # Kept under a name of its own, so that a later run does not write over it.
    kept="$logs/$(basename "$program").failed-$(date +%Y%m%d-%H%M%S)-$$.log"
    cp "$log" "$kept"
    echo "FAILED: $(basename "$program") ($(order "$log")), log $kept"
    grep -E '^\[  FAILED  \]' "$log" | sort -u | sed 's/^/    /'
    failed+=("$(basename "$program")")
  fi
done < <(find "$build" -name '*_include.cmake' -path '*tests*' | sort)

if [ ${#failed[@]} -gt 0 ]; then
  echo "whole: ${#failed[@]} programs failed: ${failed[*]}"
  exit 1
fi
echo "whole: every program passed"
