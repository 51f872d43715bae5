// The text dictionary format: readers, line forms, escapes, character
// references and the writer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/dictionary_impl.h"
#include "dictionary/loquary_dictionary.h"
#include "dictionary/text_format.h"
#include "dictionary_test_support.h"

using dicttest::Bytes;
using dicttest::loadStream;
using dicttest::text;
using dicttest::translate;
using dicttest::utf16File;
using vandrel::KlErrException;
using vandrel::LoquaryDictionary;

namespace {

// Loads one UTF-16 line and returns what "/K" translates to ("<none>" when
// the key is missing).
std::u16string valueOfLine(const std::u16string& line) {
  LoquaryDictionary d;
  loadStream(d, utf16File(line + u"\r\n"));
  return d.Contains("/K") ? translate(d, "/K") : u"<none>";
}

std::u16string expand(std::u16string_view s) { return vandrel_private::ProcessEscapes(s.data(), s.size()); }

}  // namespace

TEST(TextFormat, LineForms) {
  struct Case {
    std::u16string line;
    std::u16string value;  // of "/A/B"
    bool loaded;
    int count;
  };
  const std::vector<Case> cases = {
      {u"\"/A/B=x\"", u"x", true, 1},
      {u"/A/B=x", u"x", true, 1},
      {u"$$$/A/B=x", u"x", true, 1},
      {u"\"$$$/A/B=x\"", u"x", true, 1},
      {u"$$/A/B=x", u"<none>", false, 0},
      {u"some words \"/A/B=x\" more words", u"x", true, 1},
      {u"\"/A/B=x", u"x", true, 1},  // no closing quote: up to the end
      {u"/A/B", u"", true, 1},       // no "=": a key with an empty text
      {u"\"/A/B=a\\\"b\"", u"a\"b", true, 1},
  };
  for (const Case& c : cases) {
    LoquaryDictionary d;
    loadStream(d, utf16File(c.line + u"\r\n"));
    EXPECT_EQ(d.Contains("/A/B") ? translate(d, "/A/B") : u"<none>", c.value);
    EXPECT_EQ(d.IsLoaded(), c.loaded);
    EXPECT_EQ(d.Count(), c.count);
  }
  // A malformed line is skipped; the lines around it load.
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/A=1\n$$/B=2\n/C=3\n"));
  EXPECT_FALSE(d.IsLoaded());
  EXPECT_EQ(d.Count(), 2);
  EXPECT_EQ(translate(d, "/C"), u"3");
}

TEST(TextFormat, Escapes) {
  struct Case {
    std::u16string value;  // as written in the file
    std::u16string stored;
  };
  const std::vector<Case> cases = {
      {u"a\\\"b", u"a\"b"},
      {u"a\\nb", u"a\nb"},
      {u"a\\rb\\tc\\bd", u"a\rb\tc\bd"},
      {u"\\\\", u"\\"},
      {u"\\x", u"\\x"},
      {u"^T", u"\u2122"},
      {u"^Q^[^]^{^}^C^R^D^B^!^I^S", u"\"\u201C\u201D\u2018\u2019\u00A9\u00AE\u00B0\u2022\u00AC\u2206\u2211"},
      {u"^n^r", u"\n\r"},
      {u"^^", u"^"},
      {u"^x", u"^x"},
      {u"^^^x", u"^^x"},
      {u"end^", u"end^"},
      {u"end\\", u"end\\"},
      {u"^#{amp}", u"\u2318{amp}"},  // "^#" is taken first
      {u"\\#{amp}", u"\\&"},         // a backslash does not stop a reference
  };
  for (const Case& c : cases) EXPECT_EQ(valueOfLine(u"/K=" + c.value), c.stored);
}

TEST(TextFormat, CharacterReferences) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const std::vector<Case> cases = {
      {u"#{endl}", u"\r\n"},
      {u"#{tab}#{cr}#{lf}", u"\t\r\n"},
      {u"#{nbsp}", u"\u00A0"},
      {u"#{yuml}", u"\u00FF"},
      {u"#{euro}", u"\u20AC"},
      {u"#{quot}#{amp}#{lt}#{gt}", u"\"&<>"},
      {u"#{OElig}#{Dagger}#{permil}", u"\u0152\u2021\u2030"},
      {u"#{hellip}", u"#{hellip}"},  // the symbol set is not in the table
      {u"#{}", u"#{}"},
      {u"#{U+41}", u"A"},
      {u"#{U+00E9}#{u00e9}#{e9}#{eacute}", u"\u00E9\u00E9\u00E9\u00E9"},
      {u"#{a}", u"\n"},
      {u"#{yen}", u"\u00A5"},
      {u"#{U+1F600}", u"#{U+1F600}"},  // at most four digits
      {u"#{U+}", u"#{U+}"},
      {u"#{amp", u"#{amp"},
      {u"#{crarr}", u"#{crarr}"},  // "cr" matches, the brace is missing, no number is tried
      {u"#{Amp}", u"#{Amp}"},      // names are case-sensitive
      {u"##{amp}#", u"#&#"},
      {u"#{0}", std::u16string(1, u'\0')},
      {u"x#{", u"x#{"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vandrel_private::ExpandCharacterReferences(c.in.data(), c.in.size()), c.out);
  }
  EXPECT_EQ(valueOfLine(u"/K=a#{endl}b"), u"a\r\nb");
}

TEST(TextFormat, LineEndsAndTerminatingUnits) {
  const std::vector<std::u16string> files = {
      u"/A=1\r\n/B=2\r\n", u"/A=1\n/B=2\n", u"/A=1\r/B=2", u"/A=1\u2028/B=2\u2029", u"\n\n/A=1\r\n\r\n/B=2\n\n",
  };
  for (const std::u16string& f : files) {
    LoquaryDictionary d;
    loadStream(d, utf16File(f));
    EXPECT_EQ(d.Count(), 2);
    EXPECT_EQ(translate(d, "/A"), u"1");
    EXPECT_EQ(translate(d, "/B"), u"2");
  }
  // A unit 0 at the start of a line ends the load.
  LoquaryDictionary d;
  loadStream(d, utf16File(std::u16string(u"/A=1\n/B=2\n\0/C=3\n", 15)));
  EXPECT_EQ(d.Count(), 2);
  EXPECT_FALSE(d.Contains("/C"));
  // Inside a line it ends that line only.
  LoquaryDictionary e;
  loadStream(e, utf16File(std::u16string(u"/A=1\0tail\n/B=2\n", 15)));
  EXPECT_EQ(translate(e, "/A"), u"1");
  EXPECT_EQ(translate(e, "/B"), u"2");
  EXPECT_TRUE(e.Contains("tail"));
}

TEST(TextFormat, ByteOrderMarksAndCodePages) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string value;  // of "/K"
  };
  const std::vector<Case> cases = {
      {"utf-16 little-endian", Bytes().u8(0xFF).u8(0xFE).units(u"/K=\u00E9\u20AC\n").str(), u"\u00E9\u20AC"},
      {"utf-16 big-endian", Bytes(true).u8(0xFE).u8(0xFF).units(u"/K=\u00E9\u20AC\n").str(), u"\u00E9\u20AC"},
      {"utf-8 with mark", "\xEF\xBB\xBF/K=\xC3\xA9\xE2\x82\xAC\n", u"\u00E9\u20AC"},
      {"ansi", "/K=\xE9\x80\r\n", u"\u00E9\u20AC"},
      {"ansi without line end", "/K=x", u"x"},
      {"odd byte after utf-16", Bytes().u8(0xFF).u8(0xFE).units(u"/K=v").u8('Z').str(), u"v"},
  };
  for (const Case& c : cases) {
    for (const bool buffer : {false, true}) {
      LoquaryDictionary d;
      if (buffer) {
        d.LoadFromBuffer(c.bytes.data(), c.bytes.size());
      } else {
        loadStream(d, c.bytes);
      }
      EXPECT_EQ(translate(d, "/K=<none>"), c.value) << c.name;
      EXPECT_EQ(d.Count(), 1) << c.name;  // the mark is no part of the first key
    }
  }
  // The default options may select UTF-8 for files without a mark.
  const int utf8 = 1;
  vandrel::SetDefaultConversionOptions(&utf8);
  LoquaryDictionary d;
  loadStream(d, "/K=\xC3\xA9\n");
  vandrel::SetDefaultConversionOptions(nullptr);
  EXPECT_EQ(translate(d, "/K"), u"\u00E9");
}

TEST(TextFormat, CodePageLinesEndAtControlBytes) {
  LoquaryDictionary d;
  loadStream(d, std::string("/A=1\0/B=2\n\0", 11));
  EXPECT_EQ(translate(d, "/A"), u"1");
  EXPECT_EQ(translate(d, "/B"), u"2");
  // A UTF-8 line separator is no line end in a code-page file.
  LoquaryDictionary e;
  loadStream(e, "\xEF\xBB\xBF/A=1\xE2\x80\xA8/B=2\n");
  EXPECT_EQ(e.Count(), 1);
  EXPECT_EQ(translate(e, "/A"), u"1\u2028/B=2");
}

TEST(TextFormat, DuplicateKeysAndEightBitKeys) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/K=first\n/K=second\n\u0141=high\n"));
  EXPECT_EQ(translate(d, "/K"), u"second");
  EXPECT_EQ(d.Count(), 2);
  EXPECT_EQ(translate(d, "A"), u"high");  // U+0141 keeps its low byte
}

TEST(TextFormat, ShortFilesAreText) {
  LoquaryDictionary d;
  loadStream(d, "/A/B=word");  // ten bytes, shorter than the binary magic
  EXPECT_EQ(translate(d, "/A/B"), u"word");
  LoquaryDictionary e;
  loadStream(e, "Loquary Bin");  // the start of the magic only
  EXPECT_TRUE(e.Contains("Loquary Bin"));
}

TEST(TextFormat, ReadersReturnLinesUntilTheEnd) {
  const std::string file = utf16File(u"one\r\ntwo");
  auto reader = vandrel_private::CreateDictionaryReader(file.data(), file.data() + file.size());
  ASSERT_TRUE(reader);
  std::vector<std::u16string> lines;
  while (const char16_t* line = reader->readLine()) lines.emplace_back(line, reader->lineLength());
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"one", u"", u"two"}));
  EXPECT_EQ(reader->readLine(), nullptr);
  const char one[] = "x";
  EXPECT_FALSE(vandrel_private::CreateDictionaryReader(one, one + 1));
  // A line longer than the starting buffer.
  const std::u16string longValue(1000, u'v');
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/L=" + longValue + u"\n/S=s\n"));
  EXPECT_EQ(translate(d, "/L"), longValue);
  LoquaryDictionary e;
  loadStream(e, "/L=" + std::string(1000, 'v') + "\n/S=s\n");
  EXPECT_EQ(translate(e, "/L"), longValue);
}

namespace {

int failingToWide(const char*, int, char16_t*, int, const int*) {
  return static_cast<int>(KlErrException::kConversionFailed);
}

}  // namespace

TEST(TextFormat, ConversionFailureLeavesTheLoadWithWhatCameBefore) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/Before=1\n"));
  vandrel::SetConverters(nullptr, failingToWide, nullptr, nullptr);
  try {
    loadStream(d, "/A=1\n");
    ADD_FAILURE() << "no exception";
  } catch (const KlErrException& e) {
    EXPECT_EQ(e.Code(), KlErrException::kConversionFailed);
  }
  vandrel::SetConverters(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(translate(d, "/Before"), u"1");
}

TEST(TextWriter, WritesQuotedUtf16Lines) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/A=x\n/E=\n"));
  std::ostringstream out;
  const int bytes = d.Write(out, false, nullptr);
  // Hash form: bucket order ("/A" hashes to 548, "/E" to 552).
  const std::string expected = utf16File(u"\"/A=x\"\r\n\"/E=\"\r\n");
  EXPECT_EQ(out.str(), expected);
  EXPECT_EQ(bytes, static_cast<int>(expected.size()));

  LoquaryDictionary byteRun(true);
  const std::u16string v = u"v";
  byteRun.SetEntry("/Z", v.data(), 1, nullptr, 0);
  byteRun.SetEntry("/Gone", v.data(), 1, nullptr, 0);
  byteRun.SetEntry("/A", v.data(), 1, nullptr, 0);
  byteRun.RemoveEntry("/Gone");
  EXPECT_EQ(dicttest::written(byteRun, 2), utf16File(u"\"/Z=v\"\r\n\"/A=v\"\r\n"));  // item order
  EXPECT_EQ(dicttest::written(byteRun, 1), utf16File(u""));
}

TEST(TextWriter, WhatIsWrittenReadsBackTheSame) {
  // Keys made with units above U+00FF carry awkward bytes: "=", a quote, a
  // line feed, a leading "$", a NUL.
  const std::u16string file =
      u"/Caret=^^ and ^^^^ and ^^T\n"
      u"/Backslash=a\\\\b\\\\n\n"
      u"/Trailing=ends in \\\\\n"
      u"/Reference=#{23}{amp} and \\\\#{23}{lt}\n"
      u"/Quotes=\\\"quoted\\\" \\\\\\\"\n"
      u"/Breaks=line\\nfeed\\rreturn#{2028}#{2029}#{0}nul\n"
      u"/Empty=\n"
      u"=empty key\n"
      u"/Odd\u013Dkey\u0122=equals and quote in the key\n"
      u"\u0124dollar=leading dollar\n"
      u"/nl\u010A\u0100=line feed and NUL in the key\n"
      u"/high\u00E9=latin\n"
      u"/Hash=# and #{ and #\n"
      u"/Tab=\\t#{tab}^#\n";
  vandrel_private::DictionaryImpl original;
  std::istringstream in(utf16File(file));
  original.Load(in);
  ASSERT_TRUE(original.loadedOk);
  ASSERT_EQ(original.Count(), 14);
  EXPECT_EQ(text(original.Translate("/Trailing", nullptr)), u"ends in \\");
  EXPECT_EQ(text(original.Translate("/Reference", nullptr)), u"#{amp} and \\#{lt}");
  EXPECT_EQ(text(original.Translate("$$$=x", nullptr)), u"empty key");
  const auto entries = dicttest::reachableEntries(original.Chains());
  EXPECT_EQ(entries.count(std::string("/Odd=key\"", 9)), 1u);
  EXPECT_EQ(entries.count(std::string("/nl\n\0", 5)), 1u);
  EXPECT_EQ(entries.count("$dollar"), 1u);

  std::ostringstream out;
  ASSERT_GT(original.Write(out, 2, nullptr, 1, 0), 0);
  vandrel_private::DictionaryImpl reread;
  std::istringstream back(out.str());
  reread.Load(back);
  EXPECT_TRUE(reread.loadedOk);
  EXPECT_EQ(dicttest::reachableEntries(reread.Chains()), entries);
}

TEST(TextWriter, EscapeForText) {
  const std::vector<std::u16string> values = {
      u"plain",
      u"^",
      u"^^",
      u"\\",
      u"\\\\",
      u"a\\",
      u"\\\"",
      u"#",
      u"#{",
      u"#{amp}",
      u"x#{23}",
      u"\n\r\"",
      std::u16string(1, u'\0'),
      u"\u2028\u2029",
      u"^#",
      u"\\#{lt}",
      u"#{#{",
      u"",
  };
  for (const std::u16string& v : values) {
    const std::u16string escaped = vandrel_private::EscapeForText(v);
    EXPECT_EQ(expand(escaped), v);
    // The entry ends at the closing quote, wherever the value ended.
    std::u16string line;
    vandrel_private::AppendTextEntry(line, "/K", v);
    line.resize(line.size() - 2);  // CR LF
    EXPECT_EQ(vandrel_private::EntryText(line), u"/K=" + escaped);
  }
}
