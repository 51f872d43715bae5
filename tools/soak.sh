#!/usr/bin/env bash
# Runs a selection of tests over and over, in several loops at once, to find
# what fails only now and then or only under load: each loop runs the
# selection N times in a row through CTest; at the end it prints how many
# runs failed (and which tests) and checks that no test left a process
# running. Logs go to <build>/soak/.
#   tools/soak.sh [-b build] [-l loops] [-n times] [-L load-jobs] REGEX
#     -b  the build folder (default build/asan)
#     -l  how many loops run at once (default 4)
#     -n  how many times each loop runs the selection (default 25)
#     -L  while the loops run, also build the release tree from scratch in a
#         folder of its own over and over with this many jobs (default 0: no
#         load)
# Example: tools/soak.sh -L 8 '^(LauncherDesktopTest|FailedDirectLaunchTest|WelcomeScreenDesktopTest|Welcome/CloseDuringStartUpTest)\.'
set -uo pipefail
cd "$(dirname "$0")/.."
build=build/asan loops=4 times=25 load=0
while getopts "b:l:n:L:" option; do
  case "$option" in
    b) build="$OPTARG" ;;
    l) loops="$OPTARG" ;;
    n) times="$OPTARG" ;;
    L) load="$OPTARG" ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { echo "usage: tools/soak.sh [-b build] [-l loops] [-n times] [-L load-jobs] REGEX" >&2; exit 2; }
regex="$1"
[ -f "$build/CTestTestfile.cmake" ] || { echo "no tests in $build: build it first" >&2; exit 2; }
logs="$build/soak"
rm -rf "$logs"
mkdir -p "$logs"
count=$(ctest --test-dir "$build" -N -R "$regex" -FC zerin_test_processes | grep -c '^ *Test *#')
[ "$count" -gt 0 ] || { echo "no test matches $regex" >&2; exit 2; }
echo "soak: $count tests, $loops loops x $times runs in $build$([ "$load" -gt 0 ] && echo ", under a $load-job build")"

loader=
if [ "$load" -gt 0 ]; then
  # In a session of its own, so that the whole build can be ended at once.
  setsid bash -c '
    while :; do
      rm -rf "$1"
      cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null 2>&1
      cmake --build "$1" -j"$2" >/dev/null 2>&1
    done' load "$logs/load-tree" "$load" &
  loader=$!
fi

for loop in $(seq "$loops"); do
  (
    for run in $(seq "$times"); do
      # The last check of processes left behind runs with the others.
      if ! ctest --test-dir "$build" -R "$regex" --output-on-failure >"$logs/loop$loop-run$run.log" 2>&1; then
        touch "$logs/loop$loop-run$run.failed"
        echo "loop $loop run $run failed:" \
          "$(grep -E '^\s+[0-9]+ - ' "$logs/loop$loop-run$run.log" | sed 's/^ *[0-9]* - //' | tr '\n' ' ')"
      fi
    done
  ) &
done
for job in $(jobs -p); do
  [ "$job" = "$loader" ] || wait "$job"
done
if [ -n "$loader" ]; then
  kill -- -"$loader" 2>/dev/null
  wait "$loader" 2>/dev/null
  rm -rf "$logs/load-tree"
fi

failed=$(find "$logs" -name '*.failed' | wc -l)
left=$("$build/tests/support/test_leftovers" 2>&1 | grep -c "left running" || true)
echo "soak: $failed of $((loops * times)) runs failed; processes left running: $left (logs in $logs)"
[ "$failed" -eq 0 ] && [ "$left" -eq 0 ]
