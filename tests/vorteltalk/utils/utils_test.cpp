/*
 * Tests VortelTalkUtils helpers that need no other process: tokenize, parseDiagnosticsLine, the
 * report formatter built on the same "path;flag;label;value;" lines, and appendLongHeader. Most
 * tests run tables of cases and stream the input into each failure message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorteltalk/message/message.h"
#include "vorteltalk/utils/vt_utils.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::QoString;
using Message = QvObjects::VortelTalk::Message;
namespace utils = QvObjects::VortelTalkUtils;

// Converts the tokens to std::string for comparison and checks that the returned count equals the
// tokens added to an empty list.
std::vector<std::string> tokensOf(const char* text) {
  std::vector<QoString> list;
  const int n = utils::tokenize(text, list);
  std::vector<std::string> out;
  for (const QoString& token : list) out.emplace_back(token.c_str());
  EXPECT_EQ(n, static_cast<int>(out.size()));
  return out;
}

TEST(TokenizeTest, SplitsAtRunsOfSeparators) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  // Space, '=', ';', ':' and both quote marks separate, and a run of them counts as one. Backslash
  // and '.' do not, so the path splits only at ':'.
  const std::vector<Case> cases = {
      {"-specifier=tqleditor-7.0 'x'", {"-specifier", "tqleditor-7.0", "x"}},
      {"  a  ;;b:c\"d\" ", {"a", "b", "c", "d"}},
      {"", {}},
      {" =;:'\"", {}},
      {"one", {"one"}},
      {"C:\\dir\\file.jpg", {"C", "\\dir\\file.jpg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokensOf(c.text), c.tokens) << c.text;
  EXPECT_TRUE(tokensOf(nullptr).empty());
  // Tokens are appended to what the list holds; the result counts them all.
  std::vector<QoString> list(1, QoString("kept"));
  // The list already holds "kept"; two tokens are added, so the result is 3.
  EXPECT_EQ(utils::tokenize("a b", list), 3);
}

TEST(DiagnosticsLineTest, ReadsFourFields) {
  struct Case {
    const char* text;
    bool parses;
    const char* path;
    int flag;
    const char* label;
    const char* value;
    int consumed;  // bytes up to the next line
  };
  // consumed counts through the newline: "/a;0;Label;value;" is 17 bytes, plus '\n' gives 18, so
  // next points at "next". A flag other than 0 or 1, an empty path or label, or a newline inside a
  // field rejects the line.
  const Case cases[] = {
      {"/a;1;A;;", true, "/a", 1, "A", "", 8},       {"/a;0;Label;value;\nnext", true, "/a", 0, "Label", "value", 18},
      {"/a/b;0;L;v", true, "/a/b", 0, "L", "v", 10}, {"/a;0;L;v;extra;\n", true, "/a", 0, "L", "v", 16},
      {"/a;2;A;x;", false, "", 0, "", "", 0},        {"/a;0;;x;", false, "", 0, "", "", 0},
      {";0;L;v;", false, "", 0, "", "", 0},          {"/a;01;L;v;", false, "", 0, "", "", 0},
      {"/a;0;L\n;v;", false, "", 0, "", "", 0},      {"/a;0\n;L;v;", false, "", 0, "", "", 0},
      {"no separators", false, "", 0, "", "", 0},    {"", false, "", 0, "", "", 0},
  };
  for (const Case& c : cases) {
    // Preset values; on failure they are not checked.
    QoString path("old");
    QoString label("old");
    QoString value("old");
    int flag = 7;
    const char* next = utils::parseDiagnosticsLine(c.text, path, label, value, flag);
    if (!c.parses) {
      EXPECT_EQ(next, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(next, nullptr) << c.text;
    EXPECT_EQ(next - c.text, c.consumed) << c.text;
    EXPECT_STREQ(path.c_str(), c.path) << c.text;
    EXPECT_EQ(flag, c.flag) << c.text;
    EXPECT_STREQ(label.c_str(), c.label) << c.text;
    EXPECT_STREQ(value.c_str(), c.value) << c.text;
  }
}

TEST(DiagnosticsLineTest, WalksATreeToItsEnd) {
  const char* tree = "/a;1;A;x;\n/a/b;0;B;;\n/a/c;0;C;y;";
  QoString path, label, value;
  int flag = 0;
  std::vector<std::string> labels;
  // Each returned pointer is fed back in. The last line parses without a newline, and the call at
  // the end of the text returns nullptr.
  for (const char* p = tree; (p = utils::parseDiagnosticsLine(p, path, label, value, flag)) != nullptr;) {
    labels.emplace_back(label.c_str());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(utils::parseDiagnosticsLine(nullptr, path, label, value, flag), nullptr);
}

TEST(DiagnosticsReportTest, FormatsHeadingsLeavesAndIndents) {
  const char* tree =
      "/app;1;Info;;\n"
      "/app/name;0;Name;tqleditor-7.0;\n"
      "/app/thread/avgpump;0;Avg;500ms;\n"
      "/app/thread/ping;1;Ping;2;\n"
      "/app/empty;0;Nothing;;\n"
      "broken line\n"
      "/app/after;0;Never;x;\n";
  QoString out("old");
  // out starts as "old" and is replaced, not appended to.
  utils::formatDiagnosticsReport(tree, out);
  // Flag 1 lines become headings "Label: value" after a blank line. Flag 0 lines become "Label =
  // value", or just the label when the value is empty. Each path level past the first adds a tab,
  // so "/app/thread/avgpump" gets two. The broken line ends the report, so "Never" is absent.
  EXPECT_STREQ(out.c_str(),
               "VortelTalk Diagnostics\n"
               "----------------------\n"
               "\nInfo: \n"
               "\tName = tqleditor-7.0\n"
               "\t\tAvg = 500ms\n"
               "\n\t\tPing: 2\n"
               "\tNothing\n"
               "----------------------\n");
  // An empty tree gives only the title and the two rules.
  utils::formatDiagnosticsReport("", out);
  EXPECT_STREQ(out.c_str(), "VortelTalk Diagnostics\n----------------------\n----------------------\n");
}

TEST(LongHeaderTest, WritesTheLow32BitsSigned) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // Only the low 32 bits are kept, read as signed: 2147483648 gives -2147483648, and 0x100000005
  // gives 5.
  const Case cases[] = {
      {0, "0"}, {-1, "-1"}, {2147483647, "2147483647"}, {2147483648LL, "-2147483648"}, {0x100000005LL, "5"},
  };
  for (const Case& c : cases) {
    Message m;
    utils::appendLongHeader("Stamp", c.value, &m);
    EXPECT_STREQ(m.getHeader("Stamp").c_str(), c.text) << c.value;
  }
  Message m;
  utils::appendLongHeader("", 5, &m);
  // An empty header name adds no header.
  EXPECT_EQ(m.headerCount(), 0);
}

}  // namespace
