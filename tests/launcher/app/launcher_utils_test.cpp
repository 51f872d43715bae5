#include "launcher/app/launcher_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWidget>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>

#include "launcher/launcher_test_support.h"
#include "launcher/texts/localized_strings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/temp_world.h"
#include "support/test_processes.h"

namespace reg = platform::registry;

namespace {

// The key where the locale value is stored; productRegistryPath must return exactly this path.
constexpr char16_t kOrganizerKey[] = u"Software\\Zerin\\Tessarine Quillory\\7.0\\Organizer";

// Waits until every child process of this test has ended, and collects it:
// whatever an opener started so far was going to record is recorded then.

class LauncherUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { launchertest::app(); }
  // A fresh process dictionary replaces whatever loadDictionary installed, so German texts from
  // one test never answer localizedString in another.
  void TearDown() override {
    setAssetsFolder(QString());
    setLocaleFolder(QString());
    replaceDictionary(makeProcessDictionary());
  }

  // Writes raw bytes with the given type, so a test can store a string without its terminating
  // nul. Creating the key is harmless when it already exists; each call overwrites the same value.
  void storeLocale(const std::vector<uint8_t>& bytes, uint32_t type = reg::REG_SZ) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Hive::LocalMachine, kOrganizerKey, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
    ASSERT_EQ(key.set(u"Locale", type, bytes.data(), static_cast<uint32_t>(bytes.size())), reg::ERROR_SUCCESS);
  }
  // A nonzero result from either open or read means absent, and gives nullopt. Tests use this to
  // tell whether uiLocale stored a fallback.
  std::optional<std::u16string> storedLocale() {
    reg::Key key;
    reg::Value value;
    if (reg::openKey(reg::Hive::LocalMachine, kOrganizerKey, reg::KEY_READ, &key) != 0) return std::nullopt;
    if (key.read(u"Locale", &value) != 0) return std::nullopt;
    return reg::textOf(value.data);
  }
  testsupport::TempWorld world;
};

}  // namespace

// A missing trailing slash is added and an existing one is not doubled; bitmapsFolder is the
// assets folder plus "bitmaps/". The application folder is kept exactly as given, with no slash.
TEST_F(LauncherUtilsTest, FoldersEndWithASlash) {
  setAssetsFolder(QStringLiteral("C:/x/Assets"));
  EXPECT_EQ(assetsFolder(), QStringLiteral("C:/x/Assets/"));
  EXPECT_EQ(bitmapsFolder(), QStringLiteral("C:/x/Assets/bitmaps/"));
  setAssetsFolder(QStringLiteral("/opt/zerin/Assets/"));
  EXPECT_EQ(assetsFolder(), QStringLiteral("/opt/zerin/Assets/"));
  setLocaleFolder(QStringLiteral("/l"));
  EXPECT_EQ(localeFolder(), QStringLiteral("/l/"));
  setApplicationFolder(QStringLiteral("/app"));
  EXPECT_EQ(applicationFolder(), QStringLiteral("/app"));
}

// The out-parameters receive the numeric parts of the version. The 256-unit buffer is large enough
// for the key path written into it.
TEST_F(LauncherUtilsTest, VersionsAndNames) {
  int a = -1, b = -1, c = -1, d = -1;
  EXPECT_EQ(productVersion(&a, &b, &c, &d), QStringLiteral("7.0.0.0"));
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{7, 0, 0, 0}));
  EXPECT_EQ(productVersionShort(&a, &b), QStringLiteral("7.0"));
  EXPECT_EQ(productFolderName(), QStringLiteral("Tessarine Quillory"));
  EXPECT_EQ(organizerFolderName(), QStringLiteral("Organizer"));
  EXPECT_EQ(applicationLongName(), QStringLiteral("Zerin Tessarine Quillory"));
  EXPECT_EQ(productRegistryPath(), kOrganizerKey);
  char16_t buffer[256];
  productRegistryPath(buffer);
  EXPECT_EQ(std::u16string(buffer), kOrganizerKey);
}

// Only lowercase codes found in the table pass through. Any English, unknown codes, paths and
// uppercase table codes all give en_us. A value stored without its nul is still read, so "fr_fr"
// survives. 47 characters still fit and 48 count as empty, but both give en_us here because
// neither string is in the table.
TEST_F(LauncherUtilsTest, UiLocaleFromTheMachineRegistry) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stored;
    QString locale;
  };
  const std::vector<Case> cases = {
      {"a table code", reg::stringBytes(u"de_de"), QStringLiteral("de_de")},
      {"english of another region", reg::stringBytes(u"en_gb"), QStringLiteral("en_us")},
      {"english in capitals", reg::stringBytes(u"EN_AU"), QStringLiteral("en_us")},
      {"any english", reg::stringBytes(u"English"), QStringLiteral("en_us")},
      {"not in the table", reg::stringBytes(u"xx_yy"), QStringLiteral("en_us")},
      {"a path", reg::stringBytes(u"../../../etc"), QStringLiteral("en_us")},
      {"capitals are not the table's", reg::stringBytes(u"DE_DE"), QStringLiteral("en_us")},
      {"without its nul", {'f', 0, 'r', 0, '_', 0, 'f', 0, 'r', 0}, QStringLiteral("fr_fr")},
      {"47 characters fit", reg::stringBytes(std::u16string(47, u'x')), QStringLiteral("en_us")},
      {"too long counts as empty", reg::stringBytes(std::u16string(48, u'x')), QStringLiteral("en_us")},
  };
  for (const auto& c : cases) {
    storeLocale(c.stored);
    EXPECT_EQ(uiLocale(), c.locale) << c.what;
  }
  // An empty value is replaced by en_us and stored.
  storeLocale(reg::stringBytes(u""));
  // Unlike the unknown codes above, an empty value is overwritten with en_us in the registry.
  EXPECT_EQ(uiLocale(), QStringLiteral("en_us"));
  EXPECT_EQ(storedLocale(), u"en_us");
}

// A fresh world has no key at all: uiLocale creates the value as en_us, and the fallback reader
// agrees with it.
TEST_F(LauncherUtilsTest, AMissingLocaleIsStoredAsEnUs) {
  EXPECT_EQ(storedLocale(), std::nullopt);
  EXPECT_EQ(uiLocale(), QStringLiteral("en_us"));
  EXPECT_EQ(storedLocale(), u"en_us");
  EXPECT_EQ(readLocaleFallback(), QStringLiteral("en_us"));
}

// The root folder is opened to 0755 so another user can reach the registry. When not running as
// root, the registry folder is made read-only. As root, the child instead switches to nobody,
// since root ignores permission bits. The forked child reports 10 when switching user fails and 11
// for a wrong locale, so the privilege change never touches the test process.
TEST_F(LauncherUtilsTest, WithoutWriteAccessTheLocaleIsReadAndNothingStored) {
  storeLocale(reg::stringBytes(u"ja_jp"));
  chmod(world.root().c_str(), 0755);
  const bool root = geteuid() == 0;
  const std::string folder = world.path("machine/var/lib/zerin/registry");
  if (!root) chmod(folder.c_str(), 0555);
  int status = testsupport::waitForChild(testsupport::forkChild([&] {
    if (root && !testsupport::becomeNobody()) return 10;
    return uiLocale() == QStringLiteral("ja_jp") ? 0 : 11;
  }));
  // Permissions are restored before any assertion, so the parent can still change the registry and
  // the world can be removed even when a check fails.
  chmod(folder.c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // With no value and no way to store one: en_us for this start only.
  reg::Key key;
  // The value is deleted by the parent, which still has write access.
  ASSERT_EQ(reg::openKey(reg::Hive::LocalMachine, kOrganizerKey, reg::KEY_ALL_ACCESS, &key), 0);
  ASSERT_EQ(key.deleteValue(u"Locale"), 0);
  if (!root) chmod(folder.c_str(), 0555);
  status = testsupport::waitForChild(testsupport::forkChild([&] {
    if (root && !testsupport::becomeNobody()) return 10;
    return uiLocale() == QStringLiteral("en_us") ? 0 : 11;
  }));
  chmod(folder.c_str(), 0755);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The child could not write, so the value is still absent afterwards: en_us was used without
  // being stored.
  EXPECT_EQ(storedLocale(), std::nullopt);
}

// The dictionary path is the locale folder, then the locale code, then the file name.
TEST_F(LauncherUtilsTest, DictionaryPathAndLoading) {
  setLocaleFolder(QString::fromStdString(world.path("locale")));
  storeLocale(reg::stringBytes(u"de_de"));
  EXPECT_EQ(dictionaryPath(QStringLiteral("loquary.dct")),
            QString::fromStdString(world.path("locale/de_de/loquary.dct")));

  // A missing German dictionary: the debug text and the German box.
  {
    launchertest::BoxRecorder boxes;
    EXPECT_FALSE(loadDictionary());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::Critical);
    EXPECT_EQ(boxes.boxes[0].parent, nullptr);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Interner Fehler"));
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Tessarine Quillory kann nicht anfangen")));
    EXPECT_EQ(boxes.boxes[0].buttons, QStringList{QStringLiteral("Ok")});
  }
  // Damaged: a binary header with nothing sound behind it. The German box,
  // and the texts stay English.
  ASSERT_TRUE(platform::paths::makeFolders(world.path("locale/de_de")));
  // The length is passed explicitly so the non-text bytes after the header are written as they
  // are.
  std::ofstream(world.path("locale/de_de/loquary.dct"), std::ios::binary)
      << std::string("Loquary Binary Format\x02\x01\xff\xff\xff\xff", 27);
  {
    launchertest::BoxRecorder boxes;
    EXPECT_FALSE(loadDictionary());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Interner Fehler"));
    // A failed load leaves the built-in English texts in place.
    EXPECT_EQ(localizedString("$$$/LauncherUtils/Close=Close"), QStringLiteral("Close"));
  }
  // Present: the project's German dictionary loads without a box and its
  // texts replace the defaults; literals it lacks keep their default.
  std::filesystem::copy_file(ZERIN_SOURCE_DIR "/assets/locale/de_de/loquary.dct",
                             world.path("locale/de_de/loquary.dct"), std::filesystem::copy_options::overwrite_existing);
  {
    launchertest::BoxRecorder boxes;
    EXPECT_TRUE(loadDictionary());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(localizedString("$$$/LauncherUtils/Close=Close"), QStringLiteral("Schließen"));
    EXPECT_EQ(localizedString("$$$/LauncherWindow/AppCaption=Welcome - Tessarine Quillory %1").arg("7.0"),
              QStringLiteral("Willkommen - Tessarine Quillory 7.0"));
    // A key the dictionary lacks falls back to the text after the '=' in the literal.
    EXPECT_EQ(localizedString("$$$/LauncherUtils/Unknown=Not translated"), QStringLiteral("Not translated"));
  }
  // Reset before switching to English, since a successful English load needs no file and would
  // otherwise leave the German texts active.
  replaceDictionary(makeProcessDictionary());
  // English needs no file at all.
  storeLocale(reg::stringBytes(u"en_gb"));
  {
    launchertest::BoxRecorder boxes;
    EXPECT_TRUE(loadDictionary());
    EXPECT_TRUE(boxes.boxes.empty());
  }
  // A value outside the table never names a folder: English, no box.
  storeLocale(reg::stringBytes(u"../de_de"));
  {
    launchertest::BoxRecorder boxes;
    EXPECT_TRUE(loadDictionary());
    EXPECT_TRUE(boxes.boxes.empty());
    // The rejected value does not name a folder; the path falls back to en_us.
    EXPECT_EQ(dictionaryPath(QStringLiteral("loquary.dct")),
              QString::fromStdString(world.path("locale/en_us/loquary.dct")));
  }
}

// The first flag picks the common folder over the per-user one. The second adds the version and
// Organizer parts, even when the third flag is false. The third flag alone adds only the version
// part.
TEST_F(LauncherUtilsTest, AppDataFolders) {
  const QString common = QString::fromStdString(world.path("machine/var/lib/zerin"));
  const QString user = QString::fromStdString(world.path("data/zerin"));
  EXPECT_EQ(appDataFolder(true), common);
  EXPECT_EQ(appDataFolder(false), user);
  EXPECT_EQ(productAppDataFolder(false, true, false),
            user + QStringLiteral("/Zerin/Tessarine Quillory/7.0/Organizer/"));
  EXPECT_EQ(productAppDataFolder(true, false, false), common + QStringLiteral("/Zerin/Tessarine Quillory/"));
  EXPECT_EQ(productAppDataFolder(true, false, true), common + QStringLiteral("/Zerin/Tessarine Quillory/7.0/"));
  EXPECT_EQ(productAppDataFolder(true, true, true),
            common + QStringLiteral("/Zerin/Tessarine Quillory/7.0/Organizer/"));
  // The per-user folder is created when missing.
  struct stat st {};
  EXPECT_EQ(stat(world.path("data/zerin").c_str(), &st), 0) << "created when missing";

  // A common folder that cannot be made falls back to the per-user one.
  std::ofstream(world.path("machine/var/lib/blocker")) << "a file where a folder should be";
  // The machine root now lies beneath a regular file, so it cannot be created and the common
  // folder falls back to the per-user one.
  world.set("ZERIN_MACHINE_ROOT", world.path("machine/var/lib/blocker/root"));
  EXPECT_EQ(appDataFolder(true), user);
}

// The first call must reach the opener. In the refused cases, showError decides whether a box
// appears: file URLs and paths show one, while mailto and the https address with embedded quoting
// and shell text show none because showError is false.
TEST_F(LauncherUtilsTest, OpenUrlPassesOnlyWebAddressesToTheOpener) {
  const std::string log = world.path("opener.log");
  world.set("ZERIN_URL_OPENER", launchertest::serviceControlStandIn());
  world.set("ZERIN_SC_LOG", log);
  QWidget widget;
  {
    launchertest::BoxRecorder boxes;
    EXPECT_TRUE(openUrl(&widget, QStringLiteral("https://www.zerin.example/tips?a=1&b=2"), true));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(launchertest::waitForLines(log, 1), std::vector<std::string>{"https://www.zerin.example/tips?a=1&b=2"});
  }
  struct Case {
    const char* url;
    bool showError;
    size_t boxes;
  };
  const std::vector<Case> refused = {
      {"file:///etc/passwd", true, 1},
      {"C:\\Windows\\system32\\calc.exe", true, 1},
      {"mailto:someone@example.com", false, 0},
      {"https://x.example/\"; rm -rf ~", false, 0},
  };
  for (const auto& c : refused) {
    launchertest::BoxRecorder boxes;
    EXPECT_FALSE(openUrl(&widget, QString::fromUtf8(c.url), c.showError)) << c.url;
    ASSERT_EQ(boxes.boxes.size(), c.boxes) << c.url;
    if (c.boxes) {
      EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error Launching Browser"));
      EXPECT_EQ(boxes.boxes[0].parent, &widget);
      EXPECT_EQ(boxes.boxes[0].buttons, QStringList{QStringLiteral("OK")});
    }
  }
  // All opener processes are collected before the log is read, so anything a refused address had
  // passed on would already be written.
  testsupport::waitForChildren();
  EXPECT_EQ(launchertest::waitForLines(log, 1), std::vector<std::string>{"https://www.zerin.example/tips?a=1&b=2"})
      << "nothing refused reached the opener";

  // An opener that does not exist makes even a valid address fail, and the box is shown.
  world.set("ZERIN_URL_OPENER", world.path("no-such-opener"));
  launchertest::BoxRecorder boxes;
  EXPECT_FALSE(openUrl(&widget, QStringLiteral("https://www.zerin.example/"), true));
  EXPECT_EQ(boxes.boxes.size(), 1u);
}

// The missing-files alert, given no parent, is still a critical box titled with the long
// application name. For the update alert the recorder supplies the answer: 1 is Cancel and -1
// stands for closing the box. Only answer 0, Update, sends the maker's address plus a fixed path
// to the opener.
TEST_F(LauncherUtilsTest, Alerts) {
  const std::string log = world.path("opener.log");
  world.set("ZERIN_URL_OPENER", launchertest::serviceControlStandIn());
  world.set("ZERIN_SC_LOG", log);
  world.set("ZERIN_MAKER_WEB_ADDRESS", "https://maker.example");
  QWidget main;
  setMainWidget(&main);
  {
    launchertest::BoxRecorder boxes;
    showMissingFilesAlert(nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::Critical);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Zerin Tessarine Quillory"));
    EXPECT_EQ(
        boxes.boxes[0].text,
        QStringLiteral("Tessarine Quillory cannot start or continue because of missing file(s). Please reinstall."));
  }
  for (const int answer : {1, -1}) {
    launchertest::BoxRecorder boxes(answer);
    showUpdateRequiredAlert(&main);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Update Required"));
    EXPECT_TRUE(boxes.boxes[0].text.endsWith(QStringLiteral("the Zerin website at https://maker.example.")));
    EXPECT_EQ(boxes.boxes[0].buttons, (QStringList{QStringLiteral("Update"), QStringLiteral("Cancel")}));
    EXPECT_EQ(boxes.boxes[0].defaultButton, 0);
  }
  testsupport::waitForChildren();
  EXPECT_EQ(launchertest::readFile(log), "") << "Cancel or closing opens nothing";
  {
    launchertest::BoxRecorder boxes(0);
    showUpdateRequiredAlert(&main);
  }
  EXPECT_EQ(launchertest::waitForLines(log, 1),
            std::vector<std::string>{"https://maker.example/go/tql_backcompatible"});
  testsupport::waitForChildren();
  // Cleared because the local widget is destroyed when the test ends.
  setMainWidget(nullptr);
}
