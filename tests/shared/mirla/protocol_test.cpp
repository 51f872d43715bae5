// The movie call protocol: movie documents to a function name and typed
// arguments, host values to argument elements, and the host's call document.
#include <QVariant>
#include <QtGlobal>

#include <gtest/gtest.h>

#include "mirla_test_support.h"
#include "shared/mirla/qt_mirla_parser.h"

namespace {

// An argument as "type:value", the form the table below is written in.
QString describe(const QGenericArgument& argument) {
  // The name is the type name the parser attached to the argument, and it picks how data() is read
  // back.
  const QString type = QString::fromLatin1(argument.name());
  if (type == "int") return "int:" + QString::number(*static_cast<const int*>(argument.data()));
  // The qreal storage is read as a double, so this assumes qreal is double.
  if (type == "qreal") return "qreal:" + QString::number(*static_cast<const double*>(argument.data()));
  // A bool prints as true or false, not 1 or 0, to match the table's spelling.
  if (type == "bool") return QString("bool:") + (*static_cast<const bool*>(argument.data()) ? "true" : "false");
  if (type == "QString") return "QString:" + *static_cast<const QString*>(argument.data());
  // An unexpected type gives "?name" without touching data(), so a wrong type shows up as a
  // readable mismatch instead of a bad cast.
  return "?" + type;
}

// One parse expectation: dispatched is what parse() must return, and function and arguments are
// checked only when it is true.
struct ParseCase {
  const char* label;
  QByteArray document;
  bool dispatched;
  QString function;
  QStringList arguments;
};

TEST(MovieCallParserTest, DocumentsGiveANameAndTypedArgumentsOrNoCall) {
  // Nine number elements, shared by the case at the argument limit and the case just past it.
  const QString nine =
      "<number>1</number><number>2</number><number>3</number><number>4</number>"
      "<number>5</number><number>6</number><number>7</number><number>8</number>"
      "<number>9</number>";
  // The parser keeps at most nine arguments, so both the nine and the ten case expect this same
  // list.
  const QStringList nineInts = {"int:1", "int:2", "int:3", "int:4", "int:5", "int:6", "int:7", "int:8", "int:9"};
  // A number that reads as an int is an int, one that reads only as a double is a qreal, and
  // anything else is dropped. For example, 99999999999 is past int range, becomes a qreal, and
  // QString::number's default six-digit format prints it as 1e+11. An empty number adds nothing,
  // but an empty string still adds an empty QString. Any document that is not well-formed makes
  // parse() return false.
  const ParseCase cases[] = {
      {"the four kinds",
       "<invoke name=\"f\"><arguments><number>42</number><number>4.5</number><string>x</string><true/>"
       "</arguments></invoke>",
       true,
       "f",
       {"int:42", "qreal:4.5", "QString:x", "bool:true"}},
      {"no arguments",
       "<invoke name=\"WelcomeScreen_RequestEditor\" returntype=\"xml\"><arguments/></invoke>",
       true,
       "WelcomeScreen_RequestEditor",
       {}},
      {"false and negative",
       "<invoke name=\"g\"><arguments><false/><number>-7</number></arguments></invoke>",
       true,
       "g",
       {"bool:false", "int:-7"}},
      {"a number that is neither is dropped and the rest move up",
       "<invoke name=\"f\"><arguments><number>12abc</number><string>y</string></arguments></invoke>",
       true,
       "f",
       {"QString:y"}},
      {"an exponent is a real",
       "<invoke name=\"f\"><arguments><number>1e3</number></arguments></invoke>",
       true,
       "f",
       {"qreal:1000"}},
      {"past int range is a real",
       "<invoke name=\"f\"><arguments><number>99999999999</number></arguments></invoke>",
       true,
       "f",
       {"qreal:1e+11"}},
      {"hexadecimal is not a number",
       "<invoke name=\"f\"><arguments><number>0x10</number></arguments></invoke>",
       true,
       "f",
       {}},
      {"nine arguments", ("<invoke name=\"f\"><arguments>" + nine + "</arguments></invoke>").toUtf8(), true, "f",
       nineInts},
      {"a tenth is ignored",
       ("<invoke name=\"f\"><arguments>" + nine + "<string>ten</string></arguments></invoke>").toUtf8(), true, "f",
       nineInts},
      {"CDATA with non-ASCII UTF-8",
       QByteArray("<invoke name=\"f\"><arguments><string><![CDATA[gr\xc3\xbc\xc3\x9f <b>&amp; \xe2\x82\xac]]>"
                  "</string></arguments></invoke>"),
       true,
       "f",
       {QString::fromUtf8("QString:gr\xc3\xbc\xc3\x9f <b>&amp; \xe2\x82\xac")}},
      {"a string split over CDATA sections is whole",
       "<invoke name=\"f\"><arguments><string><![CDATA[a]]]]><![CDATA[>b]]></string></arguments></invoke>",
       true,
       "f",
       {"QString:a]]>b"}},
      {"entities are read",
       "<invoke name=\"f\"><arguments><string>a &lt;&amp;&gt; b</string></arguments></invoke>",
       true,
       "f",
       {"QString:a <&> b"}},
      {"an empty string is empty, not the previous text",
       "<invoke name=\"f\"><arguments><string>x</string><string></string><string/></arguments></invoke>",
       true,
       "f",
       {"QString:x", "QString:", "QString:"}},
      {"an empty number adds nothing",
       "<invoke name=\"f\"><arguments><number>5</number><number></number></arguments></invoke>",
       true,
       "f",
       {"int:5"}},
      {"unknown elements are ignored",
       "<invoke name=\"f\"><arguments><date>2020</date><number>1</number></arguments></invoke>",
       true,
       "f",
       {"int:1"}},
      {"a known element counts wherever it stands",
       "<invoke name=\"f\"><number>3</number><arguments/></invoke>",
       true,
       "f",
       {"int:3"}},
      {"no name attribute", "<invoke><arguments><true/></arguments></invoke>", true, "", {"bool:true"}},
      {"an encoding declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><invoke name=\"f\"><arguments/></invoke>",
       true,
       "f",
       {}},
      {"truncated", "<invoke name=\"f\"><arguments><number>1</number>", false, "", {}},
      {"mismatched end tag", "<invoke name=\"f\"><arguments><number>1</string></arguments></invoke>", false, "", {}},
      {"text after the document", "<invoke name=\"f\"><arguments/></invoke><invoke name=\"g\"/>", false, "", {}},
      {"not XML", "WelcomeScreen_RequestEditor()", false, "", {}},
      {"empty", "", false, "", {}},
      {"bad UTF-8",
       QByteArray("<invoke name=\"f\"><arguments><string>\xff\xfe</string></arguments></invoke>"),
       false,
       "",
       {}},
  };
  for (const auto& c : cases) {
    // The label is attached to every failure inside this iteration, so a failing row can be told
    // apart.
    SCOPED_TRACE(c.label);
    // A fresh parser for each case, so no name or argument from an earlier document can carry
    // over.
    QtMirlaParser parser;
    const bool dispatched = parser.parse(c.document);
    EXPECT_EQ(dispatched, c.dispatched);
    // The name and arguments of a rejected document are not checked.
    if (!c.dispatched) continue;
    EXPECT_EQ(parser.functionName(), c.function);
    QStringList arguments;
    for (const QGenericArgument& argument : parser.arguments()) arguments.append(describe(argument));
    EXPECT_EQ(arguments, c.arguments);
    // argumentCount() must agree with the list that arguments() walks.
    EXPECT_EQ(parser.argumentCount(), c.arguments.size());
    // Asking for the index one past the last argument gives an argument with a null type name,
    // rather than stored data.
    EXPECT_EQ(parser.argument(static_cast<int>(c.arguments.size())).name(), nullptr);
  }
}

// Drives the parser's element callbacks by hand to reach the case where an end tag does not match
// the open element.
TEST(MovieCallParserTest, EndTagThatIsNotOnTopStopsTheParse) {
  QtMirlaParser parser;
  ASSERT_TRUE(parser.startDocument());
  ASSERT_TRUE(parser.startElement("invoke", QXmlStreamAttributes()));
  ASSERT_TRUE(parser.startElement("arguments", QXmlStreamAttributes()));
  // "invoke" is a known tag but "arguments" is on top, so the end is refused and the parser stays
  // invalid.
  EXPECT_FALSE(parser.endElement("invoke"));
  EXPECT_FALSE(parser.isValid());

  // Names outside the tag table pop without a check.
  QtMirlaParser other;
  other.startDocument();
  other.startElement("invoke", QXmlStreamAttributes());
  other.startElement("extra", QXmlStreamAttributes());
  EXPECT_TRUE(other.endElement("unrelated"));
  EXPECT_TRUE(other.endElement("invoke"));
  EXPECT_TRUE(other.isValid());
}

// The ids are fixed and case-sensitive: "true" has id 12 rather than 6, and "Invoke" is unknown
// (0).
TEST(MovieCallParserTest, TagIds) {
  EXPECT_EQ(QtMirlaParser::tagId("invoke"), 1);
  EXPECT_EQ(QtMirlaParser::tagId("arguments"), 2);
  EXPECT_EQ(QtMirlaParser::tagId("number"), 3);
  EXPECT_EQ(QtMirlaParser::tagId("string"), 4);
  EXPECT_EQ(QtMirlaParser::tagId("false"), 5);
  EXPECT_EQ(QtMirlaParser::tagId("true"), 12);
  EXPECT_EQ(QtMirlaParser::tagId("Invoke"), 0);
}

// variantToXml writes a bool as an empty element, an int or double as a number, and a QString or
// QByteArray as CDATA. Each "]]>" is split across two sections. Any other type, including
// unsigned, qint64, float, invalid and list variants, gives an empty string.
TEST(HostValuesTest, VariantsBecomeArgumentElements) {
  struct Case {
    QVariant value;
    QString xml;
  } cases[] = {
      {true, "<true/>"},
      {false, "<false/>"},
      {42, "<number>42</number>"},
      {-3, "<number>-3</number>"},
      {4.5, "<number>4.5</number>"},
      {QString("x"), "<string><![CDATA[x]]></string>"},
      {QString(), "<string><![CDATA[]]></string>"},
      {QByteArray("bytes"), "<string><![CDATA[bytes]]></string>"},
      {QString::fromUtf8("\xe2\x82\xac"), QString::fromUtf8("<string><![CDATA[\xe2\x82\xac]]></string>")},
      // A "]]>" in a value must not end the section and let markup through.
      {QString("a]]>b"), "<string><![CDATA[a]]]]><![CDATA[>b]]></string>"},
      {QString("]]><true/><![CDATA["), "<string><![CDATA[]]]]><![CDATA[><true/><![CDATA[]]></string>"},
      // Text that looks like a CDATA section is a value like any other.
      {QString("<![CDATA[x]]>"), "<string><![CDATA[<![CDATA[x]]]]><![CDATA[>]]></string>"},
      {QVariant(7u), ""},
      {QVariant(qint64(7)), ""},
      {QVariant(1.5f), ""},
      {QVariant(), ""},
      {QVariant(QStringList{"a"}), ""},
  };
  for (const auto& c : cases) {
    // The variant's type name goes into the failure message, since several rows differ only in
    // type.
    EXPECT_EQ(QtMirlaPlayer::variantToXml(c.value), c.xml) << c.value.typeName();
  }
}

// Text written by variantToXml and read back by the parser must come out unchanged, including
// "]]>", quotes and non-ASCII text.
TEST(HostValuesTest, StringsSurviveTheRoundTripThroughTheParser) {
  for (const QString& text : {QString("a]]>b"), QString("]]>]]>"), QString("x]]"), QString("<&>\"'"),
                              QString::fromUtf8("\xc3\xa9]]>\xe2\x82\xac")}) {
    QtMirlaParser parser;
    const QString document =
        "<invoke name=\"f\"><arguments>" + QtMirlaPlayer::variantToXml(text) + "</arguments></invoke>";
    // The document is printed on failure so a broken escape can be seen.
    ASSERT_TRUE(parser.parse(document.toUtf8())) << qPrintable(document);
    ASSERT_EQ(parser.argumentCount(), 1);
    // The single argument must be a QString holding exactly the original text.
    EXPECT_EQ(*static_cast<const QString*>(parser.argument(0).data()), text);
  }
}

// Control characters other than tab and newline, U+FFFE, U+FFFF and unpaired surrogates cannot
// appear in an XML 1.0 document, so they are dropped. A valid surrogate pair, tab and newline are
// kept.
TEST(HostValuesTest, CharactersADocumentCannotHoldAreLeftOutSoTheMovieCanReadTheRest) {
  const struct {
    QString text;
    QString arrives;
  } cases[] = {
      {QString("a\x01"
               "b\x1f"
               "c"),
       "abc"},
      {QString("x") + QChar(0xFFFE) + QChar(0xFFFF) + "y", "xy"},
      {QString("lone ") + QChar(0xD800) + "high, " + QChar(0xDC00) + "low", "lone high, low"},
      {QString("tab\tline\n") + QString::fromUtf8("\xf0\x9f\x98\x80"),
       QString("tab\tline\n") + QString::fromUtf8("\xf0\x9f\x98\x80")},
  };
  for (const auto& c : cases) {
    // invokeXml takes its arguments through a pointer to a variant list.
    QList<QVariant> arguments = {c.text};
    QtMirlaParser parser;
    // The call path: the whole document from invokeXml must still parse once the bad characters
    // are dropped.
    ASSERT_TRUE(parser.parse(QtMirlaPlayer::invokeXml("f", &arguments).toUtf8())) << qPrintable(c.arrives);
    ASSERT_EQ(parser.argumentCount(), 1);
    EXPECT_EQ(*static_cast<const QString*>(parser.argument(0).data()), c.arrives);
    // The reply path goes through variantToXml alone, and it must drop the same characters.
    QtMirlaParser reply;
    ASSERT_TRUE(reply.parse(
        ("<invoke name=\"r\"><arguments>" + QtMirlaPlayer::variantToXml(c.text) + "</arguments></invoke>").toUtf8()));
    EXPECT_EQ(*static_cast<const QString*>(reply.argument(0).data()), c.arrives);
  }
}

// invokeXml always adds returntype="javascript" and an arguments element. That element is empty
// when the list pointer is null.
TEST(HostValuesTest, CallDocument) {
  QList<QVariant> arguments = {42, 4.5, QString("x"), true};
  EXPECT_EQ(QtMirlaPlayer::invokeXml("f", &arguments),
            "<invoke name=\"f\" returntype=\"javascript\"><arguments><number>42</number><number>4.5</number>"
            "<string><![CDATA[x]]></string><true/></arguments></invoke>");
  EXPECT_EQ(QtMirlaPlayer::invokeXml("logout", nullptr),
            "<invoke name=\"logout\" returntype=\"javascript\"><arguments></arguments></invoke>");
  // The unsigned variant writes nothing, so only the int 1 reaches the document.
  QList<QVariant> skipped = {QVariant(7u), 1};
  EXPECT_EQ(QtMirlaPlayer::invokeXml("f", &skipped),
            "<invoke name=\"f\" returntype=\"javascript\"><arguments><number>1</number></arguments></invoke>");
}

TEST(HostValuesTest, FunctionNamesSurviveTheRoundTripThroughTheParser) {
  // These names need escaping in the name attribute: ampersand, angle brackets and quotes as
  // entities. A newline or tab must be written as a character reference, since a parser turns raw
  // ones in an attribute into spaces.
  for (const char* name : {"f", "a&b", "<x>", "say \"hi\"", "it's", "two\nlines\ttab"}) {
    QtMirlaParser parser;
    ASSERT_TRUE(parser.parse(QtMirlaPlayer::invokeXml(name, nullptr).toUtf8())) << name;
    EXPECT_EQ(parser.functionName(), QString::fromUtf8(name));
  }
}

}  // namespace
