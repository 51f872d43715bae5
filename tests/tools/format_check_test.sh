#!/usr/bin/env bash
# The format check: a file that matches passes; one made not to match, in
# each of the ways below, fails naming the file and the command that fixes
# it; that command gives the file back as it was.
#   format_check_test.sh <source folder>
# Exits 77 (skipped) without clang-format 14.
set -uo pipefail
format="$1/tools/format.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

file="$work/sample.cpp"
cat >"$file" <<'CODE'
#include "sample.h"

#include <string>
#include <vector>

namespace sample {

class Counter {
 public:
  explicit Counter(const char* name) : name_(name) {}
  int next() { return ++count_; }

 private:
  std::string name_;
  int count_ = 0;
};

int weightedSum(const std::vector<int>& values, const std::vector<int>& weights, int firstIndex, int lastIndex,
                int scale);

int sum(const std::vector<int>& values) {
  int total = 0;
  for (int value : values) total += value;
  if (total < 0) return 0;
  return total;
}

}  // namespace sample
CODE
cp "$file" "$work/expected.cpp"

"$format" --check "$file" 2>"$work/err"
case $? in
  0) ;;
  2)
    if grep -q "not installed" "$work/err"; then
      cat "$work/err"
      exit 77
    fi
    echo "FAIL: the check did not run: $(cat "$work/err")"
    exit 1
    ;;
  *)
    echo "FAIL: a file in the format does not pass:"
    cat "$work/err"
    exit 1
    ;;
esac

failed=0
# name|sed expression that makes the file not match
while IFS='|' read -r name change; do
  cp "$work/expected.cpp" "$file"
  sed -i "$change" "$file"
  if cmp -s "$file" "$work/expected.cpp"; then
    echo "FAIL: $name: the change did not apply"
    failed=1
    continue
  fi
  if "$format" --check "$file" 2>"$work/err"; then
    echo "FAIL: $name: the check passed a file that does not match"
    failed=1
    continue
  fi
  fix="$(sed -n 's/^Fix them with: //p' "$work/err")"
  if ! grep -qxF "  $file" "$work/err" || [ -z "$fix" ]; then
    echo "FAIL: $name: the check did not name the file and the fix:"
    cat "$work/err"
    failed=1
    continue
  fi
  eval "$fix"
  if ! cmp -s "$file" "$work/expected.cpp" || ! "$format" --check "$file" 2>/dev/null; then
    echo "FAIL: $name: '$fix' did not give the file back:"
    diff "$work/expected.cpp" "$file"
    failed=1
  fi
done <<'CASES'
indent|s/^  int total = 0;/    int total = 0;/
pointer|s/const char\* name/const char *name/
braces on their own line|s/^int sum(const std::vector<int>\& values) {/int sum(const std::vector<int>\& values)\n{/
include order|s/#include <string>/#include <zzz>/;s/#include <vector>/#include <string>/;s/#include <zzz>/#include <vector>/
namespace closer|s|^}  // namespace sample|}|
short function broken up|s/^  int next() { return ++count_; }/  int next() {\n    return ++count_;\n  }/
line joined past the limit|/^int weightedSum/{N;s/,\n */, /}
CASES
[ "$failed" -eq 0 ] && echo "every unformatted variant was caught and fixed"
exit "$failed"
