// The stand-in player's movie scripts and its reading of host calls.
#include <QStringList>

#include <gtest/gtest.h>

#include "standins/mirplay/movie_script.h"

namespace {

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
  // The six hex digits become an unsigned 0xRRGGBB value.
  EXPECT_EQ(script.buttons[0].colour, 0xff8000u);
  EXPECT_EQ(script.errors.size(), 7);
  EXPECT_TRUE(script.errors[0].startsWith("line 8:"));
  EXPECT_TRUE(script.errors.last().startsWith("line 14: unknown command dance"));
}

// parseHostCall keeps each argument element twice: as written in arguments, and decoded in values,
// where the CDATA parts are joined and true and false become words.
TEST(MovieScriptTest, HostCallsAndArgumentSubstitution) {
  const mirplay::HostCall call = mirplay::parseHostCall(
      "<invoke name=\"Echo\" returntype=\"javascript\"><arguments><number>42</number>"
      "<string><![CDATA[a]]]]><![CDATA[>b]]></string><true/><false/></arguments></invoke>");
  ASSERT_TRUE(call.valid);
  EXPECT_EQ(call.function, "Echo");
  EXPECT_EQ(call.arguments, (QList<QByteArray>{"<number>42</number>", "<string><![CDATA[a]]]]><![CDATA[>b]]></string>",
                                               "<true/>", "<false/>"}));
  EXPECT_EQ(call.values, (QStringList{"42", "a]]>b", "true", "false"}));
  // $N becomes the Nth raw argument, counting from 1. $9 has no argument and becomes nothing, and
  // a $ with no digit stays. For example, "$2$1$9$" gives the string element, the number element,
  // nothing, then "$".
  EXPECT_EQ(mirplay::substituteArguments("<arguments>$2$1$9$</arguments>$", call.arguments),
            "<arguments><string><![CDATA[a]]]]><![CDATA[>b]]></string><number>42</number>$</arguments>$");
  // An unterminated document gives a call that is not valid.
  EXPECT_FALSE(mirplay::parseHostCall("<invoke name=\"x\"><arguments>").valid);
}

// A label belongs to the latest button, and "from" adds a source to the latest label or text. A
// text line needs a size from 1 to 200, exactly six hex digits and some text. A box needs a
// nonzero width and exactly five fields.
TEST(MovieScriptTest, BoxesLabelsAndTextLines) {
  const mirplay::MovieScript script = mirplay::parseScript(
      "label before any button\n"
      "from Early text before any item\n"
      "box 0 0 700 32 101820\n"
      "button 10 20 30 40 2 ff8000 <invoke name=\"d\"/>\n"
      "label  Two words \n"
      "from Host_strings $2!\n"
      "text 24 50 22 FFFFFF Welcome   home\n"
      "from Host_a A=$1\n"
      "from Host_b B=$1\n"
      "box 1 2 0 4 ffffff\n"
      "box 1 2 3 4 ffffff extra\n"
      "text 1 2 0 ffffff zero size\n"
      "text 1 2 201 ffffff too large\n"
      "text 1 2 12 ffffff\n"
      "text 1 2 12 fffff five digits\n"
      "from OnlyName\n");
  ASSERT_EQ(script.boxes.size(), 1);
  EXPECT_EQ(script.boxes[0].rect, QRect(0, 0, 700, 32));
  EXPECT_EQ(script.boxes[0].colour, 0x101820u);
  ASSERT_EQ(script.texts.size(), 2);
  const mirplay::TextItem& label = script.texts[0];
  // The label is tied to the first button, index 0.
  EXPECT_EQ(label.button, 0);
  // Outer spaces are trimmed from a label, while the double space inside "Welcome   home" below is
  // kept.
  EXPECT_EQ(label.text, "Two words");
  ASSERT_EQ(label.sources.size(), 1);
  EXPECT_EQ(label.sources[0].function, "Host_strings");
  EXPECT_EQ(label.sources[0].pattern, "$2!");
  const mirplay::TextItem& line = script.texts[1];
  // A text line is tied to no button, shown as -1.
  EXPECT_EQ(line.button, -1);
  EXPECT_EQ(line.at, QPoint(24, 50));
  EXPECT_EQ(line.size, 22);
  EXPECT_EQ(line.colour, 0xffffffu);
  EXPECT_EQ(line.text, "Welcome   home");
  EXPECT_EQ(line.sources.size(), 2);
  EXPECT_EQ(
      script.errors,
      (QStringList{"line 1: label TEXT after a button", "line 2: from NAME TEXT after a label or text",
                   "line 10: box X Y W H RRGGBB", "line 11: box X Y W H RRGGBB", "line 12: text X Y SIZE RRGGBB TEXT",
                   "line 13: text X Y SIZE RRGGBB TEXT", "line 14: text X Y SIZE RRGGBB TEXT",
                   "line 15: text X Y SIZE RRGGBB TEXT", "line 16: from NAME TEXT after a label or text"}));
}

// applyHostCall fills each source of the same name with the call's values and returns the indexes
// of the texts whose words changed. A missing value gives nothing. For example, "$1 ($4)" with
// only "bob" gives "bob ()".
TEST(MovieScriptTest, HostCallsChangeTheTextsThatTakeTheirWordsFromThem) {
  mirplay::MovieScript script = mirplay::parseScript(
      "button 0 0 10 10 0 000000 <invoke name=\"d\"/>\n"
      "label Organize\n"
      "from Strings $1\n"
      "text 0 0 10 ffffff Nobody\n"
      "from Account $1 ($4)\n"
      "from logout Signed out\n");
  // Only valid, function and values are set, and that is all applyHostCall needs.
  mirplay::HostCall call;
  call.valid = true;
  struct Case {
    const char* function;
    QStringList values;
    QList<int> changed;
    QStringList shown;
  };
  const Case cases[] = {
      {"Other", {"x"}, {}, {"Organize", "Nobody"}},
      {"Strings", {"Organisieren", "Bearbeiten"}, {0}, {"Organisieren", "Nobody"}},
      {"Strings", {"Organisieren"}, {}, {"Organisieren", "Nobody"}},  // same text: nothing changes
      {"Account", {"ann", "t", "1", "true"}, {1}, {"Organisieren", "ann (true)"}},
      {"Account", {"bob"}, {1}, {"Organisieren", "bob ()"}},  // missing arguments give nothing
      {"logout", {}, {1}, {"Organisieren", "Signed out"}},
      {"strings", {"lower case"}, {}, {"Organisieren", "Signed out"}},  // names are exact
  };
  for (const Case& c : cases) {
    call.function = c.function;
    call.values = c.values;
    EXPECT_EQ(mirplay::applyHostCall(&script, call), c.changed) << c.function;
    EXPECT_EQ((QStringList{script.texts[0].text, script.texts[1].text}), c.shown) << c.function;
  }
}

// An "each" line must come straight after a text line, not a label. These are rejected: an
// argument of 0 or 10, a row count of 0 or 101, a match without exactly one star, an element name
// with a slash, and a missing pattern.
TEST(MovieScriptTest, EachNeedsATextLineAndSoundFields) {
  const mirplay::MovieScript script = mirplay::parseScript(
      "each List 1 f * 3 $@\n"
      "button 0 0 10 10 0 000000 <invoke name=\"d\"/>\n"
      "label Go\n"
      "each List 1 f * 3 $@\n"
      "text 0 0 10 ffffff Waiting\n"
      "each List 1 file *.metadata.xml 6 Pod: $@ (position $#)\n"
      "each List 0 f * 3 $@\n"
      "each List 10 f * 3 $@\n"
      "each List 1 f * 0 $@\n"
      "each List 1 f * 101 $@\n"
      "each List 1 f x 3 $@\n"
      "each List 1 f ** 3 $@\n"
      "each List 1 f/g * 3 $@\n"
      "each List 1 f * 3\n");
  ASSERT_EQ(script.texts.size(), 2);
  ASSERT_EQ(script.texts[1].sources.size(), 1);
  const mirplay::TextSource& each = script.texts[1].sources[0];
  EXPECT_EQ(each.function, "List");
  EXPECT_EQ(each.argument, 1);
  EXPECT_EQ(each.element, "file");
  // The match is split at its star: nothing before it and ".metadata.xml" after it.
  EXPECT_EQ(each.matchBefore, "");
  EXPECT_EQ(each.matchAfter, ".metadata.xml");
  EXPECT_EQ(each.rows, 6);
  EXPECT_EQ(each.pattern, "Pod: $@ (position $#)");
  QStringList lines;
  // Only the "line N" prefix of each error is compared.
  for (const QString& error : script.errors) lines << error.section(u':', 0, 0);
  EXPECT_EQ(lines, (QStringList{"line 1", "line 4", "line 7", "line 8", "line 9", "line 10", "line 11", "line 12",
                                "line 13", "line 14"}));
}

// The argument's text is scanned for f elements whose text fits the match. For each row, $@ is
// what the star covered, $# is the row number, $* is the count of all matches and $1 is the first
// value. Element text is taken as written, with entities kept and nothing substituted again. Rows
// are joined by newlines, and line breaks and tabs become U+FFFD. With no row, the "from" words
// for List are shown. The second text changes only on a Caption call.
TEST(MovieScriptTest, EachShowsARowPerMatchingElementAndNeverTheDocument) {
  mirplay::MovieScript script = mirplay::parseScript(
      "text 0 0 10 ffffff Waiting\n"
      "from List Nothing listed\n"
      "each List 2 f *.x 2 $#/$*: $@ [$1]\n"
      "text 0 20 10 ffffff -\n"
      "from Caption $1\n");
  mirplay::HostCall call;
  call.valid = true;
  // U+FFFD, which replaces line breaks and tabs in shown text.
  const QString replacement(QChar::ReplacementCharacter);
  struct Case {
    const char* name;
    const char* function;
    QStringList values;
    QStringList shown;
  };
  const Case cases[] = {
      {"matching elements only",
       "List",
       {"tag", "<doc><f>a.x</f><f>b.y</f><g>g.x</g><f>c.x</f></doc>"},
       {"1/2: a [tag]\n2/2: c [tag]", "-"}},
      {"no more rows than asked, the count of all",
       "List",
       {"tag", "<f>a.x</f><f>b.x</f><f>c.x</f>"},
       {"1/3: a [tag]\n2/3: b [tag]", "-"}},
      {"names as written, each on one line",
       "List",
       {"t", "<f>x<y&amp;z.x</f><f>$1\n.x</f>"},
       {"1/2: x<y&amp;z [t]\n2/2: $1" + replacement + " [t]", "-"}},
      {"an element never closed", "List", {"tag", "<f>a.x"}, {"Nothing listed", "-"}},
      {"a match with nothing for the star", "List", {"tag", "<f>.x</f>"}, {"Nothing listed", "-"}},
      {"the document is not shown", "List", {"tag", "<doc>raw</doc>"}, {"Nothing listed", "-"}},
      {"no such argument", "List", {"tag"}, {"Nothing listed", "-"}},
      {"a line break in a plain value",
       "Caption",
       {"two\nlines\t!"},
       {"Nothing listed", "two" + replacement + "lines" + replacement + "!"}},
  };
  for (const Case& c : cases) {
    call.function = c.function;
    call.values = c.values;
    mirplay::applyHostCall(&script, call);
    // Both texts are compared after each call, so a call must leave the other text alone.
    EXPECT_EQ((QStringList{script.texts[0].text, script.texts[1].text}), c.shown) << c.name;
  }
}

}  // namespace
