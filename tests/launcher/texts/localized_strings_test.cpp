/*
 * Checks the launcher's text layer: the locale table's lookups and exact error texts, the fixed
 * "cannot start" texts chosen by locale index ranges, literal lookup through a swappable
 * dictionary backend, loading of the dictionary file, the string converters and path elision.
 * Tests that swap the dictionary run in LocalizedTextTest, whose TearDown installs a fresh process
 * dictionary so a fake never reaches a later test. FakeDictionary counts loads and lookups so a
 * case can prove that a file or a text was never read. The locale cases pin rows by number, so a
 * row added or moved in the table breaks them first.
 */
#include "launcher/texts/localized_strings.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <utility>

#include "dictionary/loquary_dictionary.h"
#include "launcher/launcher_test_support.h"
#include "launcher/texts/locale_util.h"
#include "launcher/texts/unicode.h"
#include "support/fifo_watchdog.h"
#include "support/temp_world.h"

namespace {

// Returns the what() text of a std::runtime_error thrown by the call, or "(no error)" when it
// returns; any other exception type passes through and fails the test.
template <typename Call>
std::string errorOf(Call call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// A dictionary that knows one literal, counts loads and lookups, and can be
// told to fail its load as a damaged file would.
class FakeDictionary : public DictionaryBackend {
 public:
  // With damaged set, load throws a non-std value instead of returning, so a case can check that
  // the caller survives a throw it cannot name.
  explicit FakeDictionary(bool damaged = false) : damaged_(damaged) {}
  // Reads only the first line and keeps it in loadedText; a first line of "damaged" makes the load
  // return false.
  bool load(std::istream& in) override {
    ++loads;
    std::string first;
    std::getline(in, first);
    loadedText = first;
    // The counter and loadedText are already updated here, so a damaged load still counts as one
    // load.
    if (damaged_) throw 0x42554646;  // what a broken file makes the library throw
    return first != "damaged";
  }
  std::u16string translate(const std::string& literal) override {
    ++lookups;
    // rfind at position 0 is a starts-with test: only the OK key answers "Gut", and every other
    // literal keeps the default text literalDefaultText gives it.
    if (literal.rfind("$$$/LauncherUtils/OK=", 0) == 0) return u"Gut";
    return literalDefaultText(literal);
  }
  // Public so a test can read them through a raw pointer kept after ownership moved into
  // replaceDictionary.
  int loads = 0;
  int lookups = 0;
  std::string loadedText;

 private:
  bool damaged_;
};

class LocalizedTextTest : public ::testing::Test {
 protected:
  // Put back the process's own dictionary after every case, whatever the case installed.
  void TearDown() override { replaceDictionary(makeProcessDictionary()); }
  testsupport::TempWorld world;
};

}  // namespace

TEST(LocaleTable, IndicesAndCodes) {
  struct Case {
    const char* code;
    unsigned index;
  };
  const std::vector<Case> cases = {
      {"", 0},       {"af_za", 1},   {"de_de", 39}, {"en_us", 58},   {"es_es", 68},
      {"es_us", 79}, {"ja_jp", 114}, {"az_az", 21}, {"wen_de", 197}, {"zu_za", 206},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(localeIndex(c.code), c.index) << c.code;
    // Index 0 is the empty code, so only real rows are checked in the reverse direction.
    if (c.index > 0) {
      EXPECT_EQ(localeCode(c.index), c.code);
    }
  }
  EXPECT_EQ(localeLangId(58), 0x0409u);
  EXPECT_EQ(localeLangId(68), 0x040Au);
  EXPECT_EQ(localeLangId(69), 0x0C0Au);
  EXPECT_EQ(localeLangId(0), 0u);
  // Row 207 is the trailing empty row (no code, langId 0xFFFFFFFF); 208 is past the table and
  // gives nullptr.
  EXPECT_STREQ(localeRow(207)->shortCode, "");
  EXPECT_EQ(localeRow(207)->langId, 0xFFFFFFFFu);
  EXPECT_STREQ(localeRow(22)->fullCode, "az_cyrl_az");
  EXPECT_STREQ(localeRow(205)->fullCode, "zh_hant_tw");
  EXPECT_STREQ(localeRow(58)->abbreviation, "ENU");
  EXPECT_EQ(localeRow(208), nullptr);
  EXPECT_EQ(localeCode(206), "zu_za");
  EXPECT_STREQ(localeCodeText(39), "de_de");

  // Every row but the two empty ones holds a distinct identifier.
  std::set<uint32_t> ids;
  // Rows 0 and kLocaleRowCount-1 are skipped; insert().second is false on a repeated langId, and
  // the message names the row.
  for (unsigned i = 1; i < kLocaleRowCount - 1; ++i) EXPECT_TRUE(ids.insert(localeRow(i)->langId).second) << i;
}

TEST(LocaleTable, ErrorsHaveTheirExactTexts) {
  // Matching is exact: upper case, a hyphen, an unknown code and a leading space are all refused
  // with the same text.
  for (const char* code : {"EN_US", "en-us", "xx_xx", " en_us"}) {
    EXPECT_EQ(errorOf([&] { localeIndex(code); }), "Invalid locale string in locale/LocaleUtil") << code;
  }
  // Row 207 exists for localeRow, yet localeCode and localeLangId refuse it like an index past the
  // table.
  EXPECT_EQ(errorOf([] { localeCode(207); }), "Invalid locale in locale/LocaleUtil");
  EXPECT_EQ(errorOf([] { localeLangId(207); }), "Invalid locale in locale/LocaleUtil");
  EXPECT_EQ(errorOf([] { localeCodeText(100000); }), "Invalid locale in locale/LocaleUtil");
}

TEST(LocaleTable, EastAsianLocales) {
  for (unsigned i = 0; i < kLocaleRowCount; ++i) {
    // Exactly indices 114 (ja_jp), 120 and 201 to 205 count as East Asian.
    const bool expected = i == 114 || i == 120 || (i >= 201 && i <= 205);
    EXPECT_EQ(isEastAsianLocale(i), expected) << i;
  }
}

TEST(CannotStartTexts, LanguageRangesAndTheirEdges) {
  const std::u16string english = u"Tessarine Quillory cannot start because of missing file(s). Please reinstall.";
  const std::u16string german =
      u"Tessarine Quillory kann nicht anfangen, weil Dateien fehlen. Installieren Sie bitte erneut.";
  const std::u16string spanish =
      u"Tessarine Quillory no se puede iniciar porque faltan archivos. Vuelva a instalar el programa.";
  const std::u16string french =
      u"Tessarine Quillory ne peut pas démarrer car des fichiers sont manquants. Veuillez rénstaller.";
  const std::u16string italian =
      u"Impossibile avviare Tessarine Quillory a causa di uno o più file mancanti. Installate di nuovo "
      u"l'applicazione.";
  const std::u16string japanese =
      u"Tessarine Quillory は必要なファイルが見つからないため起動できません。再インストールをしてください。";
  const std::u16string dutch =
      u"Tessarine Quillory kan niet worden gestart, omdat een of meerdere bestanden ontbreken. Installeer het "
      u"programma opnieuw.";
  const std::u16string swedish =
      u"Tessarine Quillory går inte att starta eftersom det saknas filer. Installera programmet igen.";
  struct Case {
    unsigned index;
    std::u16string caption;
    std::u16string text;
  };
  // Each language is probed at both ends and just outside: German covers 37..41 with 36 and 42
  // English, Spanish 61..81, French 88..93, Italian 110..111, Japanese only 114, Dutch 140..141,
  // Swedish 178..179. Only German, French and Japanese change the caption; 207 and 5000 fall back
  // to English, and the button is always "Ok".
  const std::vector<Case> cases = {
      {0, u"Internal Error", english},   {36, u"Internal Error", english},   {37, u"Interner Fehler", german},
      {41, u"Interner Fehler", german},  {42, u"Internal Error", english},   {58, u"Internal Error", english},
      {60, u"Internal Error", english},  {61, u"Internal Error", spanish},   {69, u"Internal Error", spanish},
      {81, u"Internal Error", spanish},  {82, u"Internal Error", english},   {87, u"Internal Error", english},
      {88, u"Erreur interne", french},   {93, u"Erreur interne", french},    {94, u"Internal Error", english},
      {109, u"Internal Error", english}, {110, u"Internal Error", italian},  {111, u"Internal Error", italian},
      {112, u"Internal Error", english}, {113, u"Internal Error", english},  {114, u"内部エラー", japanese},
      {115, u"Internal Error", english}, {139, u"Internal Error", english},  {140, u"Internal Error", dutch},
      {141, u"Internal Error", dutch},   {142, u"Internal Error", english},  {177, u"Internal Error", english},
      {178, u"Internal Error", swedish}, {179, u"Internal Error", swedish},  {180, u"Internal Error", english},
      {207, u"Internal Error", english}, {5000, u"Internal Error", english},
  };
  for (const auto& c : cases) {
    std::u16string caption, text, button;
    cannotStartTexts(c.index, caption, text, button);
    EXPECT_EQ(caption, c.caption) << c.index;
    EXPECT_EQ(text, c.text) << c.index;
    EXPECT_EQ(button, u"Ok") << c.index;
  }
}

TEST_F(LocalizedTextTest, LiteralsGiveTheirDefaultTextsUntilADictionaryKnowsThem) {
  // With the process dictionary, the default is everything after the first '=': "$$$/A/B=x=y"
  // gives "x=y", non-ASCII passes through, and %1 is left for arg().
  EXPECT_EQ(localizedString("$$$/LauncherUtils/OK=OK"), QStringLiteral("OK"));
  EXPECT_EQ(localizedString(QStringLiteral("$$$/A/B=x=y")), QStringLiteral("x=y"));
  EXPECT_EQ(localizedString("$$$/LauncherWindow/AppCaption=Welcome - Tessarine Quillory %1").arg("7.0"),
            QStringLiteral("Welcome - Tessarine Quillory 7.0"));
  EXPECT_EQ(localizedString("$$$/A/B=Größe"), QStringLiteral("Größe"));

  auto fake = std::make_unique<FakeDictionary>();
  // The raw pointer stays valid while the fake is installed; TearDown replaces it only after the
  // last use.
  FakeDictionary* seen = fake.get();
  replaceDictionary(std::move(fake));
  EXPECT_EQ(localizedString("$$$/LauncherUtils/OK=OK"), QStringLiteral("Gut"));
  EXPECT_EQ(localizedString("no equals sign here"), QStringLiteral("no equals sign here"));
  // One lookup for two calls: the text without '=' came back unchanged without reaching the
  // backend.
  EXPECT_EQ(seen->lookups, 1) << "a text without '=' is not looked up";
}

TEST_F(LocalizedTextTest, LoadingTheDictionaryFile) {
  auto fake = std::make_unique<FakeDictionary>();
  FakeDictionary* seen = fake.get();
  replaceDictionary(std::move(fake));
  const std::u16string missing = u"/no/such/folder/loquary.dct";
  // With the third argument false, en_us (58) succeeds without a file; true, or de_de (39), turns
  // the missing file into a failure, and no load is attempted either way.
  EXPECT_TRUE(loadDictionaryFile(missing, 58, false)) << "en_us needs no file";
  EXPECT_FALSE(loadDictionaryFile(missing, 58, true));
  EXPECT_FALSE(loadDictionaryFile(missing, 39, false));
  EXPECT_EQ(seen->loads, 0);

  const std::string path = world.path("loquary.dct");
  std::ofstream(path) << "first line\n";
  // An existing file is handed to the backend once, and the fake saw its first line.
  EXPECT_TRUE(loadDictionaryFile(ToUtf16(path), 39, false));
  EXPECT_EQ(seen->loads, 1);
  EXPECT_EQ(seen->loadedText, "first line");

  // A named pipe or a device in the dictionary's place is refused and
  // named, never waited on: the start goes on with the texts it has.
  const std::string pipe = world.path("pipe/loquary.dct");
  std::filesystem::create_directories(world.path("pipe"));
  ASSERT_TRUE(testsupport::plantFifo(pipe));
  // Each path is tried twice, and DebugOutput must hold exactly two lines, one per call, the first
  // naming the path and its kind.
  for (const auto& [file, kind] : {std::pair{pipe, "a named pipe"}, std::pair{std::string("/dev/null"), "a device"}}) {
    launchertest::DebugOutput debug;
    // file = file copies the structured binding, which C++17 lambdas cannot capture directly;
    // endsWithoutWaitingOn fails if opening the pipe would block.
    EXPECT_TRUE(testsupport::endsWithoutWaitingOn(pipe, [&, file = file] {
      EXPECT_FALSE(loadDictionaryFile(ToUtf16(file), 39, false));
      EXPECT_FALSE(loadDictionaryFile(ToUtf16(file), 58, true));
    }));
    // Still one load: neither the pipe nor the device reached the backend.
    EXPECT_EQ(seen->loads, 1) << file;
    ASSERT_EQ(launchertest::DebugOutput::lines().size(), 2) << file;
    EXPECT_EQ(launchertest::DebugOutput::lines()[0],
              QStringLiteral("dictionary not loaded: %1: %2, not a regular file").arg(file.c_str(), kind));
  }
  // The refusals left the earlier loaded fake in place.
  EXPECT_EQ(localizedString("$$$/LauncherUtils/OK=OK"), QStringLiteral("Gut"));
}

TEST_F(LocalizedTextTest, ADamagedDictionaryCountsAsMissingAndLeavesTheDefaults) {
  replaceDictionary(std::make_unique<FakeDictionary>(/*damaged=*/true));
  const std::string path = world.path("loquary.dct");
  std::ofstream(path) << "garbage";
  // The fake throws from load; loadDictionaryFile reports false instead of passing the throw on.
  EXPECT_FALSE(loadDictionaryFile(ToUtf16(path), 39, false));
  // The fake's translate would give "Gut", so getting "OK" shows that a failed load leaves lookups
  // on the defaults.
  EXPECT_EQ(localizedString("$$$/LauncherUtils/OK=OK"), QStringLiteral("OK"));
}

// The process's own dictionary maps a binary file and reads it where it
// lies: its texts come from the file as loaded, and stay so when another
// file is renamed over it afterwards.
TEST_F(LocalizedTextTest, ABinaryDictionaryFileIsReadWhereItLies) {
  // Writes a binary dictionary holding one entry, the OK key with the given text; the ASSERT
  // returns only from the lambda.
  auto writeBinary = [](const std::string& path, const std::u16string& ok) {
    vandrel::LoquaryDictionary d(true);
    ASSERT_EQ(d.SetEntry("/LauncherUtils/OK", ok.data(), static_cast<int>(ok.size()), nullptr, 0), 0);
    std::ofstream out(path, std::ios::binary);
    d.Write(out, true, nullptr);
  };
  const std::string path = world.path("loquary.dct");
  writeBinary(path, u"Gut");
  // The real process dictionary, so the file is read by its own reader, not the fake.
  replaceDictionary(makeProcessDictionary());
  ASSERT_TRUE(loadDictionaryFile(ToUtf16(path), 39, false));
  EXPECT_EQ(localizedString("$$$/LauncherUtils/OK=OK"), QStringLiteral("Gut"));
  // A key missing from the file still gives its default text.
  EXPECT_EQ(localizedString("$$$/LauncherUtils/Close=Close"), QStringLiteral("Close"));

  writeBinary(world.path("other.dct"), u"Schlecht");
  // The file at the loaded path is replaced after the load; the lookup below still gives "Gut", so
  // the loaded contents are not read again from the path.
  ASSERT_EQ(std::rename(world.path("other.dct").c_str(), path.c_str()), 0);
  EXPECT_EQ(localizedString("$$$/LauncherUtils/OK=OK"), QStringLiteral("Gut"));
}

TEST_F(LocalizedTextTest, LocalePreferencesAreOnUnlessTheTextStartsWithZero) {
  // In the TempWorld's settings, bold and italic fonts are allowed and no bigger font is asked
  // for.
  EXPECT_TRUE(boldFontsInUiAreOk());
  EXPECT_TRUE(italicFontsInUiAreOk());
  EXPECT_FALSE(needBiggerFontInUi());
}

TEST(StringConverters, StopAtTheFirstZeroWhereTheyShould) {
  // toQString and utf8ToQString keep an embedded zero (size 3), while toUtf8String and toWString
  // stop at the first zero.
  EXPECT_EQ(toQString(std::u16string(u"a\0b", 3)).size(), 3);
  EXPECT_EQ(utf8ToQString(std::string("a\0b", 3)).size(), 3);
  EXPECT_EQ(utf8ToQString("\xC3\xA9"), QString(QChar(0xE9)));
  EXPECT_EQ(toUtf8String(QString::fromUtf16(u"é\0x", 3)), "\xC3\xA9");
  EXPECT_EQ(toWString(QString::fromUtf16(u"é\0x", 3)), u"é");
}

TEST(ElidePath, ShortensMiddleFoldersFirstThenTheName) {
  launchertest::app();
  const QFontMetrics metrics(QFont(QStringLiteral("monospace"), 10));
  // Without a usable font every width is zero and the cases below mean nothing, so the test is
  // skipped.
  if (metrics.horizontalAdvance(QStringLiteral("x")) <= 0) GTEST_SKIP() << "no font to measure with";
  const QString full = QStringLiteral("/alpha/beta/gamma/file.txt");
  // A box in which `text` is the widest that fits.
  const auto boxFor = [&](const QString& text) { return QRect(0, 0, metrics.horizontalAdvance(text) + 3, 10); };
  struct Case {
    QString box;
    QString out;
  };
  // Shrinking boxes show the order: leading folders go one by one behind "/.../", then the leading
  // slash, then the separator before the name, and last the dots, leaving the bare name.
  const std::vector<Case> cases = {
      {full, full},
      {QStringLiteral("/.../beta/gamma/file.txt"), QStringLiteral("/.../beta/gamma/file.txt")},
      {QStringLiteral("/.../gamma/file.txt"), QStringLiteral("/.../gamma/file.txt")},
      {QStringLiteral("/.../file.txt"), QStringLiteral("/.../file.txt")},
      {QStringLiteral(".../file.txt"), QStringLiteral(".../file.txt")},
      {QStringLiteral("...file.txt"), QStringLiteral("...file.txt")},
      {QStringLiteral("file.txt"), QStringLiteral("file.txt")},
  };
  for (const auto& c : cases) {
    QString out;
    elidePath(full, out, metrics, boxFor(c.box));
    EXPECT_EQ(out, c.out) << c.box.toStdString();
  }
  QString out;
  // Backslashes and slashes both split folders, and the output uses '/'.
  elidePath(QStringLiteral("\\alpha\\beta/gamma\\file.txt"), out, metrics, boxFor(full));
  EXPECT_EQ(out, full) << "either separator";
  // A 3-pixel box leaves only "..." for a path with folders, but a bare name is never shortened.
  elidePath(full, out, metrics, QRect(0, 0, 3, 10));
  EXPECT_EQ(out, QStringLiteral("..."));
  elidePath(QStringLiteral("nofolders.txt"), out, metrics, QRect(0, 0, 3, 10));
  EXPECT_EQ(out, QStringLiteral("nofolders.txt")) << "a bare name stays whole";
}
