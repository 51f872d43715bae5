#!/usr/bin/env bash
# The link check itself: on the fixture documents it names exactly their
# broken links (a missing file, a missing heading in another document and in
# its own, a missing file from a sub-folder) and fails; links inside code
# are not followed.
#   doc_links_selftest.sh <folder of doc_links_test.sh>
set -uo pipefail
here="${1:?usage: doc_links_selftest.sh <folder of doc_links_test.sh>}"
expected='guide.md:9: missing.md
guide.md:9: other.md#no-such-part
guide.md:10: #nowhere
sub/note.md:3: ../missing.md#guide'

actual="$("$here/doc_links_test.sh" "$here/doc_links_fixture" 2>/dev/null)"
status=$?
actual="$(grep -v '^every link' <<<"$actual" | sort)"
if [ "$status" -ne 1 ]; then
  echo "FAIL: the check ended with $status on broken links, not 1"
  exit 1
fi
if [ "$actual" != "$(sort <<<"$expected")" ]; then
  echo "FAIL: the check reported"
  echo "$actual"
  echo "instead of"
  echo "$expected"
  exit 1
fi
echo "the check named exactly the fixture's broken links"
