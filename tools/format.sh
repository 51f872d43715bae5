#!/usr/bin/env bash
# Checks or applies the project's format (.clang-format) with clang-format 14.
#   tools/format.sh --check [FILE...]   lists the files that do not match; exit 1 when any
#   tools/format.sh --fix [FILE...]     rewrites them in place
#   tools/format.sh --diff [FILE...]    shows what --fix would change
# Without files it takes every C and C++ file the repository tracks.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
mode="${1:-}"
case "$mode" in
  --check | --fix | --diff) shift ;;
  *)
    sed -n '2,6s/^# \{0,1\}//p' "$0" >&2
    exit 2
    ;;
esac

# Another version formats some constructs otherwise, so only 14 is taken.
tool=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && "$candidate" --version | grep -q 'version 14\.'; then
    tool="$candidate"
    break
  fi
done
if [ -z "$tool" ]; then
  echo "format: clang-format 14 is not installed (Debian: apt-get install clang-format-14)" >&2
  exit 2
fi
style="--style=file:$root/.clang-format"

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' file; do files+=("$root/$file"); done \
    < <(git -C "$root" ls-files -z -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

case "$mode" in
  --fix)
    printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$tool" "$style" -i
    ;;
  --diff)
    for file in "${files[@]}"; do
      "$tool" "$style" "$file" | diff -u --label "$file" --label "$file (formatted)" "$file" - || true
    done
    ;;
  --check)
    # One line per file that does not match, each checked on its own.
    mismatched="$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
      '"$1" "$2" "$3" | cmp -s - "$3" || echo "$3"' check "$tool" "$style" | sort)"
    if [ -n "$mismatched" ]; then
      count=$(printf '%s\n' "$mismatched" | wc -l)
      echo "format: $count file(s) do not match .clang-format:" >&2
      printf '%s\n' "$mismatched" | sed "s|^$root/||; s|^|  |" >&2
      if [ $# -gt 0 ]; then
        echo "Fix them with: $0 --fix $*" >&2
      else
        echo "Fix them with: $0 --fix" >&2
      fi
      exit 1
    fi
    ;;
esac
