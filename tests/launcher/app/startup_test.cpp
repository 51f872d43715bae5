#include "launcher/app/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "launcher/app/launcher_utils.h"
#include "launcher/launcher_test_support.h"
#include "launcher/messaging/launcher_messaging.h"
#include "launcher/texts/localized_strings.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/hive_lock_holder.h"
#include "support/problem_reports.h"
#include "support/temp_world.h"

namespace {

// The service-control program runs as our direct child: with every earlier
// child reaped, a call that starts none leaves us without children at all.
void reapAllChildren() {
  // Blocks on each child in turn; waitpid returns -1 once none remain.
  int status = 0;
  while (waitpid(-1, &status, 0) > 0) {
  }
}

// Once every child has been reaped, waitpid with WNOHANG fails with ECHILD only when no child
// exists, so any other result means one was started since.
bool anyChildStarted() {
  int status = 0;
  return !(waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
}

}  // namespace

namespace reg = platform::registry;

// Names in failure messages.
void PrintTo(FirstLaunchMarker marker, std::ostream* out) {
  // gtest finds this overload by argument type, so a mismatched marker prints by name instead of
  // as a number.
  switch (marker) {
    case FirstLaunchMarker::present: *out << "present"; break;
    case FirstLaunchMarker::absent: *out << "absent"; break;
    case FirstLaunchMarker::unknown: *out << "unknown"; break;
  }
}

namespace {

constexpr char16_t kSettingsKey[] = u"Software\\Zerin\\Tessarine Quillory\\7.0\\Common\\settings";
constexpr char16_t kFirstLaunchKey[] = u"SOFTWARE\\Zerin\\Tessarine Quillory\\7.0\\FirstLaunch";

// Stands in for the messaging library: records what is sent, and throws
// when told to, as a failing launch does.
class RecordingMessaging : public LauncherMessaging {
 public:
  // Equality on Call lets a whole list of calls be compared with a single EXPECT_EQ.
  struct Call {
    std::string what;
    QString script;
    bool operator==(const Call&) const = default;
  };
  void startMessaging() override { calls.push_back({"start", {}}); }
  void stopMessaging() override { calls.push_back({"stop", {}}); }
  bool pumpMessages() override {
    calls.push_back({"pump", {}});
    if (throwOnPump) throw std::runtime_error("pump");
    return true;
  }
  bool sendToOrganizer(const QString& script) override { return send("organizer", script); }
  bool sendToEditor(const QString& script) override { return send("editor", script); }
  bool waitForOutgoingQueue() override {
    calls.push_back({"wait", {}});
    return queueEmpties;
  }

  // Every override appends here before it can throw, so the list records attempts as well as
  // completed calls.
  std::vector<Call> calls;
  bool throwOnSend = false;
  bool throwOnPump = false;
  // The library refuses the message (not installed, cannot be started).
  bool refuseSend = false;
  // Messages are still queued when the wait ends.
  bool queueEmpties = true;

 private:
  // An int is thrown rather than an exception class, so a passing test shows runDirectLaunch copes
  // with a throw of any type.
  bool send(const char* target, const QString& script) {
    calls.push_back({target, script});
    if (throwOnSend) throw 42;  // whatever the library throws
    return !refuseSend;
  }
};

class StartupTest : public ::testing::Test {
 protected:
  // messaging is taken from the fake before ownership moves into setLauncherMessaging, and tests
  // set the fake's flags through it.
  void SetUp() override {
    launchertest::app();
    auto fake = std::make_unique<RecordingMessaging>();
    messaging = fake.get();
    setLauncherMessaging(std::move(fake));
    world.set("ZERIN_SERVICE_CONTROL", launchertest::serviceControlStandIn());
    world.set("ZERIN_SC_LOG", world.path("sc.log"));
  }
  void TearDown() override { setLauncherMessaging(makeLauncherMessaging()); }

  void storeStartupApp(uint32_t type, const std::vector<uint8_t>& bytes) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, kSettingsKey, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
    ASSERT_EQ(key.set(u"STARTUP_APP", type, bytes.data(), static_cast<uint32_t>(bytes.size())), reg::ERROR_SUCCESS);
  }
  // Matches the marker as the first-launch step writes it: a REG_SZ FirstLaunch value of zero
  // bytes under the machine key. size starts at 99, so a query that leaves it alone cannot pass.
  bool marked() {
    reg::Key key;
    uint32_t size = 99;
    uint32_t type = 0;
    return reg::openKey(reg::Hive::LocalMachine, kFirstLaunchKey, reg::KEY_READ, &key) == 0 &&
           key.query(u"FirstLaunch", &type, nullptr, &size) == 0 && type == reg::REG_SZ && size == 0;
  }

  testsupport::TempWorld world;
  RecordingMessaging* messaging = nullptr;
};

}  // namespace

// readStartupApp takes exactly four bytes of any type as a signed little-endian choice, so four
// 0xFF bytes give -1. Other lengths fail and leave the argument untouched; values outside the
// known choices, such as 5, still read.
TEST_F(StartupTest, StartupChoiceIsAnyFourByteValue) {
  EXPECT_EQ(startupSettingsKey().toStdU16String(), kSettingsKey);
  int choice = 77;
  EXPECT_FALSE(readStartupApp(choice)) << "no key";
  EXPECT_EQ(choice, 77);

  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;
    bool ok;
    int value;
  };
  const std::vector<Case> cases = {
      {"organizer", reg::REG_DWORD, {0, 0, 0, 0}, true, 0},
      {"editor", reg::REG_DWORD, {1, 0, 0, 0}, true, 1},
      {"welcome", reg::REG_DWORD, {2, 0, 0, 0}, true, 2},
      {"out of range still reads", reg::REG_DWORD, {5, 0, 0, 0}, true, 5},
      {"negative", reg::REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
      {"editor stored as binary", reg::REG_BINARY, {1, 0, 0, 0}, true, 1},
      {"text of four bytes", reg::REG_SZ, {'1', 0, 0, 0}, true, 0x31},
      {"text", reg::REG_SZ, {'1', 0}, false, 77},
      {"short binary", reg::REG_BINARY, {1, 0}, false, 77},
      {"short dword", reg::REG_DWORD, {1, 0}, false, 77},
      {"long dword", reg::REG_DWORD, {1, 0, 0, 0, 0}, false, 77},
      {"qword", reg::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false, 77},
  };
  for (const auto& c : cases) {
    storeStartupApp(c.type, c.bytes);
    choice = 77;
    EXPECT_EQ(readStartupApp(choice), c.ok) << c.what;
    EXPECT_EQ(choice, c.value) << c.what;
  }

  EXPECT_TRUE(writeStartupApp(1));
  choice = 77;
  EXPECT_TRUE(readStartupApp(choice));
  EXPECT_EQ(choice, 1);
}

// No settings key exists yet in this test, so writeStartupApp has to create it.
TEST_F(StartupTest, WriteStartupAppCreatesTheKey) {
  EXPECT_TRUE(writeStartupApp(0));
  int choice = 5;
  EXPECT_TRUE(readStartupApp(choice));
  EXPECT_EQ(choice, 0);
}

// Each path becomes a single-quoted literal in which backslash, quote, CR, LF, U+2028 and U+2029
// are escaped, while double quotes and non-ASCII letters pass through. An empty list gives "new
// Array ()". Because the quotes are escaped, a path containing quotes and a line break stays
// inside one string.
TEST(FileArrayScript, QuotesAndEscapesEveryPath) {
  struct Case {
    QStringList files;
    QString script;
  };
  const std::vector<Case> cases = {
      {{}, QStringLiteral("var a = new Array ();")},
      {{QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b.jpg")},
       QStringLiteral("var a = new Array ('/p/a.jpg','/p/b.jpg');")},
      {{QStringLiteral("/p/O'Brien.jpg")}, QStringLiteral("var a = new Array ('/p/O\\'Brien.jpg');")},
      {{QStringLiteral("/p/back\\slash.jpg")}, QStringLiteral("var a = new Array ('/p/back\\\\slash.jpg');")},
      {{QStringLiteral("/p/\\'mix.jpg")}, QStringLiteral("var a = new Array ('/p/\\\\\\'mix.jpg');")},
      {{QStringLiteral("/p/line\nbreak');evil();('.jpg")},
       QStringLiteral("var a = new Array ('/p/line\\nbreak\\');evil();(\\'.jpg');")},
      {{QStringLiteral("/p/cr\r.jpg")}, QStringLiteral("var a = new Array ('/p/cr\\r.jpg');")},
      {{QString::fromUtf16(u"/p/sep\u2028\u2029.jpg")},
       QStringLiteral("var a = new Array ('/p/sep\\u2028\\u2029.jpg');")},
      {{QString::fromUtf16(u"/p/Größe \"1\".jpg")}, QString::fromUtf16(u"var a = new Array ('/p/Größe \"1\".jpg');")},
  };
  for (const auto& c : cases) EXPECT_EQ(buildFileArrayScript(c.files), c.script) << c.files.join('|').toStdString();
}

// fixFolders uses an Assets folder under the application folder when one exists. Otherwise it uses
// the development tree two levels up, at assets/common and assets/locale. The folder strings keep
// their ".." segments.
TEST_F(StartupTest, FoldersFromAssetsOrFromTheDevelopmentTree) {
  const QString app = QString::fromStdString(world.path("install/bin"));
  ASSERT_TRUE(QDir().mkpath(app));
  fixFolders(app);
  EXPECT_EQ(applicationFolder(), app);
  EXPECT_EQ(assetsFolder(), app + QStringLiteral("/../../assets/common/"));
  EXPECT_EQ(bitmapsFolder(), app + QStringLiteral("/../../assets/common/bitmaps/"));
  EXPECT_EQ(localeFolder(), app + QStringLiteral("/../../assets/locale/"));

  ASSERT_TRUE(QDir().mkpath(app + QStringLiteral("/Assets")));
  fixFolders(app);
  EXPECT_EQ(assetsFolder(), app + QStringLiteral("/Assets/"));
  EXPECT_EQ(bitmapsFolder(), app + QStringLiteral("/Assets/bitmaps/"));
  EXPECT_EQ(localeFolder(), app + QStringLiteral("/Assets/locale/"));
}

// Choice 0 opens the organizer, 1 the editor, and 2 or a missing value the welcome window; 5 is
// unknown and gives welcome even with files. Existing file arguments go to the editor, except with
// choice 0, where they are imported. -noSubLaunch in any case cancels the launch only as the first
// argument after the program; later it is ignored.
TEST_F(StartupTest, StartupChoiceAndCommandLineDecideTheDirectLaunch) {
  const QString dir = QString::fromStdString(world.path("pictures"));
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString a = dir + QStringLiteral("/a.jpg");
  const QString b = dir + QStringLiteral("/O'Brien.jpg");
  std::ofstream(a.toStdString()) << "a";
  std::ofstream(b.toStdString()) << "b";
  const QString prog = QStringLiteral("tqllauncher");
  // The quote in the second file name is escaped in the expected script, as buildFileArrayScript
  // produces it.
  const QString twoFiles =
      QStringLiteral("var a = new Array ('%1','%2');").arg(a, dir + QStringLiteral("/O\\'Brien.jpg"));
  const QString oneFile = QStringLiteral("var a = new Array ('%1');").arg(a);

  enum Args { None, Files, NonFiles, NoSubFirst, NoSubLater };
  // NonFiles holds a missing path, an option and an empty string, none of which is taken as a
  // file.
  const std::map<Args, QStringList> argumentSets = {
      {None, {prog}},
      {Files, {prog, a, b}},
      {NonFiles, {prog, QStringLiteral("/no/such/file.jpg"), QStringLiteral("-x"), QString()}},
      {NoSubFirst, {prog, QStringLiteral("-NOSUBLAUNCH"), a}},
      {NoSubLater, {prog, a, QStringLiteral("-noSubLaunch")}},
  };
  struct Case {
    std::optional<int> stored;  // nothing: no value at all
    Args args;
    LaunchTarget target;
    QString script;
  };
  const QString openOrganizer = QStringLiteral("open('organizeTab');");
  const QString emptyEditor = QStringLiteral("var a = new Array ();new_file('full',a);");
  const auto Org = LaunchTarget::Organizer;
  const auto Ed = LaunchTarget::Editor;
  const auto Welcome = LaunchTarget::None;
  const std::vector<Case> cases = {
      {std::nullopt, None, Welcome, {}},
      {std::nullopt, Files, Ed, twoFiles + QStringLiteral("new_file('full',a);")},
      {std::nullopt, NonFiles, Welcome, {}},
      {std::nullopt, NoSubFirst, Welcome, {}},
      {std::nullopt, NoSubLater, Ed, oneFile + QStringLiteral("new_file('full',a);")},
      {0, None, Org, openOrganizer},
      {0, Files, Org, twoFiles + QStringLiteral("import_files(a);")},
      {0, NonFiles, Org, openOrganizer},
      {0, NoSubFirst, Welcome, {}},
      {0, NoSubLater, Org, oneFile + QStringLiteral("import_files(a);")},
      {1, None, Ed, emptyEditor},
      {1, Files, Ed, twoFiles + QStringLiteral("new_file('full',a);")},
      {1, NonFiles, Ed, emptyEditor},
      {1, NoSubFirst, Welcome, {}},
      {1, NoSubLater, Ed, oneFile + QStringLiteral("new_file('full',a);")},
      {2, None, Welcome, {}},
      {2, Files, Ed, twoFiles + QStringLiteral("new_file('full',a);")},
      {2, NonFiles, Welcome, {}},
      {2, NoSubFirst, Welcome, {}},
      {2, NoSubLater, Ed, oneFile + QStringLiteral("new_file('full',a);")},
      {5, None, Welcome, {}},
      {5, Files, Welcome, {}},
      {5, NonFiles, Welcome, {}},
      {5, NoSubFirst, Welcome, {}},
      {5, NoSubLater, Welcome, {}},
  };
  for (const auto& c : cases) {
    // The value is removed first so a missing choice really is missing; startupApp then keeps
    // kStartWelcome, which plans the same as a stored 2 in every row.
    reg::Key settings;
    if (reg::openKey(reg::Hive::CurrentUser, kSettingsKey, reg::KEY_ALL_ACCESS, &settings) == 0) {
      settings.deleteValue(u"STARTUP_APP");
    }
    if (c.stored) {
      ASSERT_TRUE(writeStartupApp(*c.stored));
    }
    int startupApp = kStartWelcome;
    readStartupApp(startupApp);
    const std::string label = (c.stored ? std::to_string(*c.stored) : std::string("missing")) + " / args " +
                              std::to_string(static_cast<int>(c.args));

    const DirectLaunchPlan plan = planDirectLaunch(startupApp, readCommandLine(argumentSets.at(c.args)));
    EXPECT_EQ(plan.target, c.target) << label;
    EXPECT_EQ(plan.script, c.script) << label;
    // Told before the files are looked at; never for a direct launch.
    if (welcomeWindowCertain(startupApp, argumentSets.at(c.args))) {
      // Only one direction is checked: a certain welcome window means no direct launch, but
      // welcome may also be the outcome when it was not certain.
      EXPECT_EQ(plan.target, Welcome) << label;
    }

    messaging->calls.clear();
    // An empty result means success; only Organizer or Editor sends, and each send is followed by
    // exactly one wait.
    EXPECT_EQ(runDirectLaunch(plan), QString()) << label;
    std::vector<RecordingMessaging::Call> expected;
    if (c.target == Org) expected = {{"organizer", c.script}, {"wait", {}}};
    if (c.target == Ed) expected = {{"editor", c.script}, {"wait", {}}};
    EXPECT_EQ(messaging->calls, expected) << label;
  }
}

// Before the files are looked at, the welcome window is certain only when no
// argument could make the start a direct launch.
TEST(WelcomeWindowCertain, OnlyWhenNoArgumentCouldBeAFileToLaunch) {
  const QString prog = QStringLiteral("tqllauncher");
  const QString file = QStringLiteral("/no/such/file.jpg");
  const QString noSub = QStringLiteral("-noSubLaunch");
  struct Case {
    int startupApp;
    QStringList arguments;
    bool certain;
  };
  // -noSubLaunch makes the window certain in any case, but only as the first argument; after a
  // file it does not. The organizer and editor choices are never certain without it, because they
  // launch even with no files.
  const std::vector<Case> cases = {
      {kStartWelcome, {prog}, true},
      // It may exist by the time the command line is read.
      {kStartWelcome, {prog, file}, false},
      {kStartWelcome, {prog, QString()}, false},
      {kStartWelcome, {prog, file, noSub}, false},
      {kStartWelcome, {prog, noSub.toUpper(), file}, true},
      {kStartOrganizer, {prog}, false},
      {kStartOrganizer, {prog, noSub}, true},
      {kStartEditor, {prog}, false},
      {kStartEditor, {prog, QStringLiteral("-nosublaunch")}, true},
      // A choice the launcher does not know launches nothing.
      {5, {prog, file}, true},
      {-1, {prog}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(welcomeWindowCertain(c.startupApp, c.arguments), c.certain)
        << c.startupApp << " " << c.arguments.join(QLatin1Char(' ')).toStdString();
  }
}

// readCommandLine resolves a relative name against the current directory at the time of the call,
// so the directory is changed back only afterwards.
TEST_F(StartupTest, RelativeFileArgumentsBecomeAbsolute) {
  const std::string dir = world.path("cwd");
  ASSERT_TRUE(platform::paths::makeFolders(dir));
  std::ofstream(dir + "/pic.jpg") << "x";
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  const LaunchCommandLine line = readCommandLine({QStringLiteral("p"), QStringLiteral("pic.jpg")});
  ASSERT_EQ(chdir(old), 0);
  EXPECT_TRUE(line.subLaunch);
  EXPECT_EQ(line.launchFiles, QStringList{QString::fromStdString(dir + "/pic.jpg")});
}

// A send that throws ends the launch at once with the target application's name, and no wait
// follows.
TEST_F(StartupTest, AFailedLaunchNamesTheApplicationInAWarning) {
  messaging->throwOnSend = true;
  EXPECT_EQ(runDirectLaunch({LaunchTarget::Organizer, QStringLiteral("open('organizeTab');")}),
            QStringLiteral("Zerin Tessarine Quillory 7.0 (Organizer)"));
  EXPECT_EQ(runDirectLaunch({LaunchTarget::Editor, QStringLiteral("x")}),
            QStringLiteral("Zerin Tessarine Quillory 7.0 (Editor)"));
  EXPECT_EQ(messaging->calls.size(), 2u) << "no wait after a send that threw";

  // BoxRecorder captures message boxes instead of showing them; the warning has a parent, one OK
  // button and text built from the name passed in.
  launchertest::BoxRecorder boxes;
  showSubLaunchError(QStringLiteral("Zerin Tessarine Quillory 7.0 (Editor)"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::Warning);
  EXPECT_NE(boxes.boxes[0].parent, nullptr);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Error Launching Application"));
  EXPECT_EQ(
      boxes.boxes[0].text,
      QStringLiteral("Could not launch Zerin Tessarine Quillory 7.0 (Editor). Launching the Welcome application."));
  EXPECT_EQ(boxes.boxes[0].buttons, QStringList{QStringLiteral("OK")});
}

// A refused send returns the name without waiting, and a send whose wait ends with messages still
// queued returns the name too.
TEST_F(StartupTest, ARefusedSendOrAMessageLeftQueuedIsAFailedLaunchToo) {
  struct Case {
    const char* what;
    bool refuse;
    bool queueEmpties;
    std::vector<std::string> calls;  // after the send
  };
  const std::vector<Case> cases = {
      {"refused: nothing to wait for", true, true, {}},
      {"still queued after the wait", false, false, {"wait"}},
  };
  for (const Case& c : cases) {
    for (const LaunchTarget target : {LaunchTarget::Organizer, LaunchTarget::Editor}) {
      messaging->calls.clear();
      messaging->refuseSend = c.refuse;
      messaging->queueEmpties = c.queueEmpties;
      const bool organizer = target == LaunchTarget::Organizer;
      EXPECT_EQ(runDirectLaunch({target, QStringLiteral("open('organizeTab');")}),
                organizer ? QStringLiteral("Zerin Tessarine Quillory 7.0 (Organizer)")
                          : QStringLiteral("Zerin Tessarine Quillory 7.0 (Editor)"))
          << c.what;
      std::vector<std::string> seen;
      for (const auto& call : messaging->calls) seen.push_back(call.what);
      std::vector<std::string> expected = {organizer ? "organizer" : "editor"};
      expected.insert(expected.end(), c.calls.begin(), c.calls.end());
      EXPECT_EQ(seen, expected) << c.what;
    }
  }
  // Delivered and gone out: no failure.
  messaging->refuseSend = false;
  messaging->queueEmpties = true;
  EXPECT_EQ(runDirectLaunch({LaunchTarget::Editor, QStringLiteral("x")}), QString());
}

// The first run issues the config and start commands and writes the machine marker. After reaping,
// a second run starts no child at all.
TEST_F(StartupTest, FirstLaunchRunsTheServiceCommandsOnceAndMarksTheMachine) {
  EXPECT_FALSE(marked());
  runFirstLaunchStep();
  // The commands run in children the step does not wait for, so the log is polled until both lines
  // arrive.
  std::vector<std::string> lines = launchertest::waitForLines(world.path("sc.log"), 2);
  EXPECT_EQ(lines, (std::vector<std::string>{"config ZerinActiveFileMonitor7.0 start= auto",
                                             "start ZerinActiveFileMonitor7.0"}));
  EXPECT_TRUE(marked());

  reapAllChildren();
  runFirstLaunchStep();
  EXPECT_FALSE(anyChildStarted()) << "not run again";
  // The log's length is both lines plus one newline each, so the second run appended nothing.
  EXPECT_EQ(launchertest::readFile(world.path("sc.log")).size(), lines[0].size() + lines[1].size() + 2);
}

// A disabled service cannot be started until it is set to start by itself:
// the start waits for the end of the configuration, however long that takes,
// and the caller waits for neither.
TEST_F(StartupTest, TheServiceStartWaitsForTheEndOfItsConfiguration) {
  const std::string configured = world.path("configured");
  world.set("ZERIN_SC_HOLD_CONFIG", configured);
  reapAllChildren();
  startFileMonitorService();
  // The empty log shows startFileMonitorService returned while the config was held, and the start
  // had not run ahead of it.
  EXPECT_EQ(launchertest::readFile(world.path("sc.log")), "") << "returned while the configuration runs";
  std::ofstream(configured).close();
  // Reaping waits for both commands, and the log then shows config before start.
  reapAllChildren();
  EXPECT_EQ(launchertest::readFile(world.path("sc.log")),
            "config ZerinActiveFileMonitor7.0 start= auto\nstart ZerinActiveFileMonitor7.0\n");
}

// The marker cannot be written: the registry folder is made read-only, or, under root, the child
// switches to nobody. So each of the two runs issues both commands, four lines in all, and no
// marker is left.
TEST_F(StartupTest, WithoutWriteAccessTheCommandsRunAgainEachTime) {
  // A machine hive that exists but cannot be written.
  reg::Key key;
  ASSERT_EQ(reg::createKey(reg::Hive::LocalMachine, u"SOFTWARE", reg::KEY_ALL_ACCESS, &key), 0);
  key.close();
  // Opened up so that an unprivileged child can reach the temporary world and write the log under
  // tmp.
  chmod(world.root().c_str(), 0755);
  chmod(world.path("tmp").c_str(), 0777);
  const std::string log = world.path("tmp/sc.log");
  world.set("ZERIN_SC_LOG", log);
  const bool root = geteuid() == 0;
  const std::string folder = world.path("machine/var/lib/zerin/registry");
  if (!root) chmod(folder.c_str(), 0555);
  for (int run = 0; run < 2; ++run) {
    // Each run is in its own child so a dropped privilege does not carry back to the test; exit
    // status 10 marks a failed switch to nobody.
    const int status = testsupport::waitForChild(testsupport::forkChild([&] {
      if (root && !testsupport::becomeNobody()) return 10;
      runFirstLaunchStep();
      return 0;
    }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(launchertest::waitForLines(log, 4).size(), 4u);
  EXPECT_FALSE(marked());
}

// Only a marker known to be missing is a first launch: a machine hive that
// cannot be read may hold it, and what is wrong with it is said once.
TEST_F(StartupTest, TheFirstLaunchMarkerIsAbsentOnlyWhenTrulyMissing) {
  namespace fs = std::filesystem;
  // The machine hive's file, removed and rebuilt for each case below.
  const std::string hive = reg::hiveFile(reg::Hive::LocalMachine);
  // The wait's length changes nothing: the lock is held throughout.
  world.set("ZERIN_REGISTRY_LOCK_WAIT_MS", "100");
  const auto setMarker = [](uint32_t type, const std::vector<uint8_t>& bytes) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Hive::LocalMachine, kFirstLaunchKey, reg::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(key.set(u"FirstLaunch", type, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> make;
    FirstLaunchMarker marker;
    const char* said;  // what the registry says of the hive, if anything
  };
  // A marker counts as present whatever its type or size, even 600 binary bytes. A damaged hive
  // gives unknown rather than absent, with exactly one report naming the file.
  const Case cases[] = {
      {"no machine hive", [] {}, FirstLaunchMarker::absent, nullptr},
      {"a hive without the key",
       [] {
         reg::Key key;
         ASSERT_EQ(reg::createKey(reg::Hive::LocalMachine, u"SOFTWARE\\Zerin", reg::KEY_ALL_ACCESS, &key), 0);
       },
       FirstLaunchMarker::absent, nullptr},
      {"the key without the value",
       [] {
         reg::Key key;
         ASSERT_EQ(reg::createKey(reg::Hive::LocalMachine, kFirstLaunchKey, reg::KEY_ALL_ACCESS, &key), 0);
       },
       FirstLaunchMarker::absent, nullptr},
      {"the marker as written", [&] { setMarker(reg::REG_SZ, {}); }, FirstLaunchMarker::present, nullptr},
      {"a marker longer than the read's buffer", [&] { setMarker(reg::REG_BINARY, std::vector<uint8_t>(600, 7)); },
       FirstLaunchMarker::present, nullptr},
      {"a damaged hive",
       [&] {
         fs::create_directories(fs::path(hive).parent_path());
         std::ofstream(hive) << std::string(24576, '\0');
       },
       FirstLaunchMarker::unknown, "is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a hive file and with a fresh ProblemReports, so its counts cover
    // only that case.
    fs::remove(hive);
    testsupport::ProblemReports reports;
    c.make();
    EXPECT_EQ(readFirstLaunchMarker(), c.marker);
    if (c.said == nullptr) {
      EXPECT_EQ(testsupport::ProblemReports::total(), 0u);
    } else {
      EXPECT_EQ(testsupport::ProblemReports::count({"the machine registry " + hive + " " + c.said}), 1u);
      EXPECT_EQ(testsupport::ProblemReports::total(), 1u);
    }
  }

  // Marked, but held by another process's write for longer than the wait.
  fs::remove(hive);
  setMarker(reg::REG_SZ, {});
  testsupport::ProblemReports reports;
  {
    // The holder keeps the hive locked past the 100 ms wait, so the read gives unknown with one
    // "locked by another process" report; once the holder's scope ends, the same read finds the
    // marker.
    testsupport::HiveLockHolder holder(hive);
    ASSERT_TRUE(holder.holding());
    EXPECT_EQ(readFirstLaunchMarker(), FirstLaunchMarker::unknown);
    EXPECT_EQ(testsupport::ProblemReports::count({"the machine registry " + hive + " is locked by another process"}),
              1u);
  }
  EXPECT_EQ(readFirstLaunchMarker(), FirstLaunchMarker::present) << "once let go";
}

// A bare program name is not run at all: no child appears and the log stays empty.
TEST_F(StartupTest, TheServiceControlProgramMustBeAnAbsolutePath) {
  world.set("ZERIN_SERVICE_CONTROL", "zerin-sc");  // a bare name is never searched for
  reapAllChildren();
  startFileMonitorService();
  EXPECT_FALSE(anyChildStarted());
  EXPECT_EQ(launchertest::readFile(world.path("sc.log")), "");
}

// The pump timer calls pumpMessages on each tick and keeps ticking after a throw. The stopper
// checks every 10 ms and quits once two pumps are recorded, and a 30 s single shot bounds the
// wait.
TEST_F(StartupTest, ThePumpTimerPumpsAndSwallowsFailures) {
  LauncherWindow::LauncherApp& app = launchertest::app();
  EXPECT_EQ(app.applicationId(), QStringLiteral("tqllauncher"));
  messaging->throwOnPump = true;
  const int id = app.startPumpTimer(10);
  EXPECT_NE(id, 0);
  EXPECT_EQ(app.pumpTimerId(), id);
  QTimer stopper;
  stopper.setSingleShot(true);
  QObject::connect(&stopper, &QTimer::timeout, &app, [&] {
    if (messaging->calls.size() >= 2) QCoreApplication::quit();
    else stopper.start(10);
  });
  stopper.start(10);
  QTimer::singleShot(30000, &app, [] { QCoreApplication::quit(); });
  LauncherWindow::LauncherApp::exec();
  // Stops the timer started here before the fixture puts back the real messaging.
  app.killTimer(id);
  EXPECT_GE(messaging->calls.size(), 2u);
  // Every recorded call is a pump, so the timer sent nothing and did not wait.
  for (const auto& call : messaging->calls) EXPECT_EQ(call.what, "pump");
}
