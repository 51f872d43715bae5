#!/usr/bin/env bash
# The project's speed table: runs every benchmark beside its floor (the same
# work done bare) or its peer (the program a user would pick instead) in the
# same run, and prints one table: path, ours, floor or peer, ratio, goal.
#
#   bench/compare.sh [build folder [program...]]
#
# The build folder defaults to build/release; naming programs (for example
# zip_bench) runs only their rows.
# The release build is configured (with the benchmarks, also when ./run.sh
# made it) and built as needed. Each program
# alternates its own side and the other on the same work; a benchmark whose
# peer is not installed reports only what it can. Run it on a quiet machine:
# the load at the time is printed with the table.
set -uo pipefail

cd "$(dirname "$0")/.."
build=${1:-build/release}
shift $(( $# > 0 ? 1 : 0 ))
selected=("$@")
./tools/release-tree.sh "$build" || exit 1
targets=()
for name in "${selected[@]}"; do targets+=(--target "$name"); done
cmake --build "$build" "${targets[@]}" >/dev/null || { echo "the release build failed" >&2; exit 1; }

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
tab=$'\t'

# Finds a benchmark program anywhere in the build folder (which may be a
# symbolic link); nothing when the caller named other programs.
program() {
  if [ ${#selected[@]} -gt 0 ] && ! printf '%s\n' "${selected[@]}" | grep -qx "$1"; then
    echo skip
    return
  fi
  find "$build/" -name "$1" -type f -perm -u+x 2>/dev/null | head -n 1
}

# A row: path, ours, floor or peer, theirs, ratio, goal.
row() {
  printf 'ROW\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$rows"
}

# Programs that print their own rows with --summary.
summary() {
  local exe
  exe=$(program "$1")
  [ "$exe" = skip ] && return
  if [ -z "$exe" ]; then
    row "$1" "not built" "-" "-" "-" "-"
    return
  fi
  shift
  "$exe" --summary "$@" 2>/dev/null | grep "^ROW$tab" >>"$rows" || row "$(basename "$exe")" "failed" "-" "-" "-" "-"
}

# Messages: write+parse rate; the round trip at 64 B to 60 KiB through the
# mailslots and between two endpoints beside a bare datagram ping-pong, and
# between endpoints beside sd-bus through a private dbus-daemon; a body run
# as a script in process (our engine's evaluate, and the endpoint's script
# handler) beside QJSEngine's own evaluate of it, and end to end beside the
# bare message round trip.
summary vorteltalk_bench
# Many senders to one endpoint, beside bare datagrams and sd-bus.
summary vorteltalk_load_bench 3
summary zip_bench
summary dictionary_bench
summary mirla_bench
summary welcome_frame_bench
summary direct_launch_bench
summary welcome_start_bench 15

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
awk -F'\t' '
  BEGIN { w[1] = length("path"); w[2] = length("ours"); w[3] = length("floor or peer"); w[4] = length("theirs"); w[5] = length("ratio") }
  { for (i = 2; i <= 6; ++i) { cell[NR, i - 1] = $i; if (length($i) > w[i - 1]) w[i - 1] = length($i) } goal[NR] = $7 }
  END {
    fmt = "%-" w[1] "s  %" w[2] "s  %-" w[3] "s  %" w[4] "s  %" w[5] "s  %s\n"
    printf fmt, "path", "ours", "floor or peer", "theirs", "ratio", "goal"
    for (r = 1; r <= NR; ++r) printf fmt, cell[r, 1], cell[r, 2], cell[r, 3], cell[r, 4], cell[r, 5], goal[r]
  }' "$rows"
