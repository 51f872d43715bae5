// The stand-in player's movie scripts and its reading of host calls.
#include <gtest/gtest.h>

#include "standins/mirplay/movie_script.h"

namespace {

// Each script line is one command, with surrounding spaces and the \r trimmed; comment and blank
// lines are skipped. Seven lines are rejected: frame 0, a non-numeric frame, a frame with no call,
// an "on" with no call, a non-hex colour, a button with zero width and an unknown command.
TEST(MovieScriptTest, Commands) {
  const mirplay::MovieScript script = mirplay::parseScript(
      "# comment\n"
      "\n"
      "frame 1 <invoke name=\"a\"><arguments/></invoke>\n"
      "  frame 3   <invoke name=\"b\"/>  \r\n"
      "on Host_call <invoke name=\"c\"><arguments>$1</arguments></invoke>\n"
      "reply Host_call <number>5</number>\n"
      "button 10 20 30 40 2 ff8000 <invoke name=\"d\"/>\n"
      "frame 0 <invoke/>\n"
      "frame x <invoke/>\n"
      "frame 2\n"
      "on OnlyName\n"
      "button 1 2 3 4 5 nothex <x/>\n"
      "button 1 2 0 4 5 ffffff <x/>\n"
      "dance now\n");
  ASSERT_EQ(script.frameCalls.size(), 2);
  EXPECT_EQ(script.frameCalls[0].frame, 1);
  EXPECT_EQ(script.frameCalls[0].call, "<invoke name=\"a\"><arguments/></invoke>");
  EXPECT_EQ(script.frameCalls[1].frame, 3);
  EXPECT_EQ(script.frameCalls[1].call, "<invoke name=\"b\"/>");
  ASSERT_EQ(script.calls.size(), 1);
  EXPECT_EQ(script.calls[0].function, "Host_call");
  ASSERT_EQ(script.replies.size(), 1);
  EXPECT_EQ(script.replies[0].text, "<number>5</number>");
  ASSERT_EQ(script.buttons.size(), 1);
  EXPECT_EQ(script.buttons[0].rect, QRect(10, 20, 30, 40));
  EXPECT_EQ(script.buttons[0].cursor, 2);
  // The button colour is read as hexadecimal into an unsigned value.
  EXPECT_EQ(script.buttons[0].colour, 0xff8000u);
  EXPECT_EQ(script.errors.size(), 7);
  EXPECT_TRUE(script.errors[0].startsWith("line 8:"));
  EXPECT_TRUE(script.errors.last().startsWith("line 14: unknown command dance"));
}

// Each argument keeps its raw element text, CDATA sections included. In substitution $N takes
// argument N counted from 1, an out-of-range $9 becomes empty, and a '$' with no digit after it
// stays.
TEST(MovieScriptTest, HostCallsAndArgumentSubstitution) {
  const mirplay::HostCall call = mirplay::parseHostCall(
      "<invoke name=\"Echo\" returntype=\"javascript\"><arguments><number>42</number>"
      "<string><![CDATA[a]]]]><![CDATA[>b]]></string><true/><false/></arguments></invoke>");
  ASSERT_TRUE(call.valid);
  EXPECT_EQ(call.function, "Echo");
  EXPECT_EQ(call.arguments,
            (QList<QByteArray>{"<number>42</number>", "<string><![CDATA[a]]]]><![CDATA[>b]]></string>", "<true/>",
                               "<false/>"}));
  EXPECT_EQ(mirplay::substituteArguments("<arguments>$2$1$9$</arguments>$", call.arguments),
            "<arguments><string><![CDATA[a]]]]><![CDATA[>b]]></string><number>42</number>$</arguments>$");
  // An invoke that is not closed is reported as invalid.
  EXPECT_FALSE(mirplay::parseHostCall("<invoke name=\"x\"><arguments>").valid);
}

}  // namespace
