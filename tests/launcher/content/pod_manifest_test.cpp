/*
 * Tests the pod manifest text. Parsing reads pairs of whitespace-separated tokens, drops a
 * trailing lone token, keeps the first value of a repeated id and orders the pairs by id.
 * Formatting writes one CRLF-ended line per pair in id order, and its output parses back to the
 * same manifest. Item names and tokens are checked for use as plain file names.
 */
#include "launcher/content/kvd/pod_manifest.h"

#include <gtest/gtest.h>

namespace {

TEST(PodManifest, ReadsPairsOfTokens) {
  struct Case {
    const char* text;
    PodManifest expected;
  };
  // The case "a 1\r\na 2" gives a=1 because the first value wins, and z read before a still comes
  // after it.
  const Case cases[] = {
      {"", {}},
      {"a 1 b", {{"a", "1"}}},
      {"a 1\r\nb 2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"  a\t1\n\n b   2  ", {{"a", "1"}, {"b", "2"}}},
      {"a 1\r\na 2\r\n", {{"a", "1"}}},
      {"z 9\r\na 1\r\n", {{"a", "1"}, {"z", "9"}}},
  };
  for (const Case& c : cases) {
    PodManifest manifest;
    parseManifest(c.text, manifest);
    EXPECT_EQ(manifest, c.expected) << c.text;
  }
}

TEST(PodManifest, WritesOneLineAnIdInIdOrder) {
  EXPECT_EQ(formatManifest({{"b", "2"}, {"a", "1.0"}}), "a 1.0\r\nb 2\r\n");
  EXPECT_EQ(formatManifest({}), "");
  PodManifest back;
  parseManifest(formatManifest({{"b", "2"}, {"a", "1.0"}}), back);
  EXPECT_EQ(back, (PodManifest{{"a", "1.0"}, {"b", "2"}}));
}

TEST(PodManifest, OnlyPlainNamesAreUsableAsFileNames) {
  struct Case {
    std::string text;
    bool name;
    bool token;
  };
  // A name may hold a blank but a token may not. Empty text, "." or "..", any dot pair, slash,
  // backslash, NUL or line break, and text longer than kMaxItemTextLength are rejected as both.
  const Case cases[] = {
      {"pod1", true, true},
      {"My Pod", true, false},
      {"v1.2", true, true},
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"../../x", false, false},
      {"a..b", false, false},
      {"/etc/x", false, false},
      {"a\\b", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\nb", false, false},
      {std::string(kMaxItemTextLength, 'v'), true, true},
      {std::string(kMaxItemTextLength + 1, 'v'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isSafeItemName(c.text), c.name) << c.text.substr(0, 20);
    EXPECT_EQ(isSafeItemToken(c.text), c.token) << c.text.substr(0, 20);
  }
}

}  // namespace
