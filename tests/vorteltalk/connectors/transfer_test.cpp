// What the registry reports about itself (diagnostics, XML export) and how
// records move between registries (registration, import, comparison).
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "vorteltalk/connectors/connector_fixture.h"
#include "vorteltalk/connectors/connector_transfer.h"

namespace conntest {
namespace {

// A registry whose store accepts records (and keeps them in a list of its
// own), with an optional folder of its own for shell-tool batch files.
class StoringConnector : public TableConnector {
 public:
  // The second argument is the registry's name; the import test shows a registry named like the
  // importing one, here "HERE", being refused.
  explicit StoringConnector(const char* name = "STORING") : TableConnector("tqllauncher-7.0", name) {}
  // Specifiers in the order storeAppInfo received them, so the import test can check which records
  // were passed on and which were skipped.
  std::vector<std::string> stored;
  // Empty unless a test sets it, and ownStoreFolder hands it on as it is; with it left empty, the
  // batch-file test shows that no batch file is written anywhere.
  std::string storeFolder;
  // Always reports success, so registrations that reach the store succeed. An installTable
  // registry's store stores nothing, so its registerApp and importFrom return false.
  bool storeAppInfo(const VTConnectorAppInfo& record) override {
    stored.push_back(str(record.specifier));
    return true;
  }

 protected:
  // The folder inside which the registry may create shell-tool batch files.
  QoString ownStoreFolder() override { return QoString(storeFolder.c_str()); }
};

// Binary mode keeps the bytes as written, so a batch file's trailing "\n" compares exactly.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Diagnostics ----

TEST_F(ConnectorTest, DiagnosticsListTargetsWithTheirStateAndTheGroups) {
  // The own application is the launcher, so its record is listed under running and the other two
  // records under installed.
  makeContext("tqllauncher-7.0");
  VTConnectorAppInfo editor = app("tqleditor-7.0", "/opt/zerin/Editor/editor.exe");
  editor.displayName = "Editor";
  editor.bundleIdentifier = "com.zerin.editor";
  editor.executableBasename = "editor";
  editor.supportsQRTK = true;
  // Turning digest off here is what makes the editor's line read "MsgDigest;OFF" while the
  // launcher and sync show ON.
  editor.messageDigest = false;
  // This record has no path and no display name, so its Path line is empty and it has no Display
  // Name line.
  VTConnectorAppInfo sync = app("tqlsync-1.0");
  sync.messageAuthentication = false;
  // The group entries become the two groups "suite3" (editor, launcher) and "suite4" (sync), by
  // joining the first two parts of each entry.
  installTable({editor, app("tqllauncher-7.0", "/opt/zerin/Launcher/launcher"), sync},
               {"suite/3/tqleditor-7.0", "suite/3/tqllauncher-7.0", "suite/4/tqlsync-1.0"});

  // The output is appended to, not replaced: "kept" stays at the front of the expected text.
  QoString out("kept\n");
  // Every diagnostic path starts with this prefix, and each line has the form
  // path;flag;label;value;.
  QvObjects::getConnector()->getDiagnostics(out, "/base");
  const std::string t = "/base/targets";
  const std::string e = t + "/installed/tqleditor-7.0";
  const std::string l = t + "/running/tqllauncher-7.0";
  const std::string s = t + "/installed/tqlsync-1.0";
  const std::string g = t + "/groups";
  // The own application runs; its status answer is empty without a
  // background thread, so it shows as not running.
  const std::string expected =
      "kept\n" + t + ";1;Targets;3;\n" + t + "/connector;0;Connector;TABLE;\n" + t + "/installed;1;Installed;0;\n" + t +
      "/running;1;Running;0;\n" + e + ";1;tqleditor-7.0;;\n" + e + "/group;0;Group;suite;\n" + e +
      "/path;0;Path;/opt/zerin/Editor/editor.exe;\n" + e + "/displayname;0;Display Name;Editor;\n" + e +
      "/authentication;0;MsgAuthentication;ON;\n" + e + "/digest;0;MsgDigest;OFF;\n" + e + "/qrtk;0;QRTK;ON;\n" + e +
      "/bundleid;0;BundleID;com.zerin.editor;\n" + e + "/status;0;Status;(not running);\n" + e +
      "/exename;0;ExeName;editor.exe;\n" + l + ";1;tqllauncher-7.0;;\n" + l + "/group;0;Group;suite;\n" + l +
      "/path;0;Path;/opt/zerin/Launcher/launcher;\n" + l + "/displayname;0;Display Name;launcher;\n" + l +
      "/authentication;0;MsgAuthentication;ON;\n" + l + "/digest;0;MsgDigest;ON;\n" + l + "/qrtk;0;QRTK;OFF;\n" + l +
      "/status;0;Status;(not running);\n" + s + ";1;tqlsync-1.0;;\n" + s + "/group;0;Group;suite;\n" + s +
      "/path;0;Path;;\n" + s + "/authentication;0;MsgAuthentication;OFF;\n" + s + "/digest;0;MsgDigest;ON;\n" + s +
      "/qrtk;0;QRTK;OFF;\n" + s + "/status;0;Status;(not running);\n" + t + "/installed;1;Installed;2;\n" + t +
      "/running;1;Running;1;\n" + g + ";1;Groups;3;\n" + g + "/suite3;1;suite3;;tqleditor-7.0;\n" + g +
      "/suite3/tqleditor-7.0;0;tqleditor-7.0;;\n" + g + "/suite3/tqllauncher-7.0;0;tqllauncher-7.0;;\n" + g +
      "/suite4;1;suite4;;tqlsync-1.0;\n" + g + "/suite4/tqlsync-1.0;0;tqlsync-1.0;;\n";
  // The Installed and Running lines appear twice: first with 0, then with the totals after the
  // records. The launcher counts as running, so 3 targets split into 2 installed and 1 running.
  // The launcher's display name "launcher" comes from its path, and only the editor, which has a
  // base name, gets an ExeName line.
  EXPECT_EQ(str(out), expected);
}

TEST_F(ConnectorTest, ARunningOwnApplicationAddsItsContextAndThreadSections) {
  // With a background thread the own status has an answer, so the own
  // sections follow it.
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(true);
  makeContext("tqllauncher-7.0");
  installTable({app("tqllauncher-7.0", "/opt/zerin/Launcher/launcher")});
  QoString out;
  QvObjects::getConnector()->getDiagnostics(out, "");
  std::vector<std::string> lines;
  std::stringstream text(str(out));
  for (std::string line; std::getline(text, line);) lines.push_back(line);

  const std::string r = "/targets/running";
  const std::string p = r + "/tqllauncher-7.0";
  // Yields the line's index, or lines.size() when the line is missing, so has() and the ordering
  // check can share it.
  const auto at = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  const auto has = [&](const std::string& line) { return at(line) < static_cast<long>(lines.size()); };
  // The status value is not fixed, so the line is found by its prefix alone.
  const auto status = std::find_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(p + "/status;0;Status;", 0) == 0; });
  ASSERT_NE(status, lines.end()) << str(out);
  EXPECT_NE(*status, p + "/status;0;Status;(not running);");
  EXPECT_TRUE(has(r + "/tqllauncher-7.0/context;1;Info;;")) << str(out);
  EXPECT_TRUE(has(r + "/tqllauncher-7.0/context/version;0;Version;2.0;"));
  // The context section must come after the status line, not before it.
  EXPECT_GT(at(r + "/tqllauncher-7.0/context;1;Info;;"), status - lines.begin());
  for (const std::string& line : lines) {
    // The context's own name, path and status lines are left out.
    EXPECT_EQ(line.find(";0;Name;"), std::string::npos) << line;
    EXPECT_EQ(line.find("/context/path;"), std::string::npos) << line;
    EXPECT_EQ(line.find("/context/status;"), std::string::npos) << line;
  }
  // Only the start of the thread section's first line is known, so it too is matched by prefix.
  const bool threadLine = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(r + "/tqllauncher-7.0/thread;1;Thread;", 0) == 0;
  });
  EXPECT_TRUE(threadLine) << str(out);
  EXPECT_TRUE(has("/targets/running;1;Running;1;"));
}

// A registry whose list cannot be loaded still reports the header lines with zero counts, and
// reports no groups with a fixed text.
TEST_F(ConnectorTest, DiagnosticsOfAnEmptyOrUnloadableRegistry) {
  auto* failing = new TableConnector;
  failing->loadSucceeds = false;
  QvObjects::setConnector(failing);
  QoString out;
  failing->getDiagnostics(out, "");
  EXPECT_EQ(str(out),
            "/targets;1;Targets;0;\n/targets/connector;0;Connector;TABLE;\n/targets/installed;1;Installed;0;\n"
            "/targets/running;1;Running;0;\n/targets/installed;1;Installed;0;\n/targets/running;1;Running;0;\n"
            "/targets/groups;0;Groups;(no groups defined);\n");
}

// ---- XML export ----

TEST_F(ConnectorTest, ExportsOneRecordWithTheFieldsThatDifferFromTheDefaults) {
  // Every field is set away from its default, so every Data line that the exporter knows is
  // written. The processId set below still gives no Data line.
  VTConnectorAppInfo full = app("app-1.0", "/opt/app/app.exe");
  full.windowClassName = "AppWin";
  full.bundleIdentifier = "com.app";
  full.displayName = "App";
  // Written as "2" in the output: the number has no decimal part.
  full.vortelTalkVersion = 2.0;
  full.allowMultipleInstances = true;
  full.isShellTool = true;
  full.messageAuthentication = false;
  full.messageDigest = false;
  full.supportsQRTK = true;
  full.executableBasename = "app";
  full.executableExtension = "exe";
  full.vxmDictionary = "dict";
  full.developerInstallPath = "/dev/app";
  full.redirectTo = "other-1.0";
  full.processId = 1234;
  // The version 1.0, the "none" dictionary and an extension without a base name give no Data
  // lines, so only the specifier is exported for this record.
  VTConnectorAppInfo plain = app("plain-1.0", "/opt/plain");
  plain.vortelTalkVersion = 1.0;
  plain.vxmDictionary = "none";
  plain.executableExtension = "bin";  // written only with a base name
  TableConnector* c = installTable({full, plain});

  QoString out;
  // exportXml replaces the text in out: the second call below yields only the second document.
  c->exportXml(out, "app-1.0");
  EXPECT_EQ(str(out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Configuration>\n"
            "\t<Payload>\n"
            "\t\t<Data key=\"VortelTalkCode\">/zerin/vorteltalk/app-1.0</Data>\n"
            "\t</Payload>\n"
            "\n"
            "\t<Other zerinCode=\"/zerin/vorteltalk/app-1.0\">\n"
            "\t\t<Data key=\"Specifier\">app-1.0</Data>\n"
            "\t\t<Data key=\"WindowClassName\">AppWin</Data>\n"
            "\t\t<Data key=\"BundleIdentifier\">com.app</Data>\n"
            "\t\t<Data key=\"DisplayName\">App</Data>\n"
            "\t\t<Data key=\"VortelTalkVersion\">2</Data>\n"
            "\t\t<Data key=\"AllowMultipleInstances\">true</Data>\n"
            "\t\t<Data key=\"IsShellTool\">true</Data>\n"
            "\t\t<Data key=\"MessageAuthentication\">false</Data>\n"
            "\t\t<Data key=\"MessageDigest\">false</Data>\n"
            "\t\t<Data key=\"SupportsQRTK\">true</Data>\n"
            "\t\t<Data key=\"ExecutableBasename\">app</Data>\n"
            "\t\t<Data key=\"ExecutableExtensionWin\">exe</Data>\n"
            "\t\t<Data key=\"VXMDictionary\">dict</Data>\n"
            "\t\t<Data key=\"DeveloperInstallPath\">/dev/app</Data>\n"
            "\t\t<Data key=\"RedirectTo\">other-1.0</Data>\n"
            "\t</Other>\n"
            "</Configuration>\n");

  // The key differs in case and carries "_7", yet it resolves to plain-1.0.
  c->exportXml(out, "PLAIN_7-1.0");  // found through the list's fall-back
  EXPECT_EQ(str(out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Configuration>\n"
            "\t<Payload>\n"
            "\t\t<Data key=\"VortelTalkCode\">/zerin/vorteltalk/plain-1.0</Data>\n"
            "\t</Payload>\n"
            "\n"
            "\t<Other zerinCode=\"/zerin/vorteltalk/plain-1.0\">\n"
            "\t\t<Data key=\"Specifier\">plain-1.0</Data>\n"
            "\t</Other>\n"
            "</Configuration>\n");
}

TEST_F(ConnectorTest, ExportGivesNoTextRatherThanAPartialDocument) {
  auto* failing = new TableConnector;
  failing->loadSucceeds = false;
  // This registry is never installed, so the unique_ptr is what deletes it.
  std::unique_ptr<TableConnector> owned(failing);
  TableConnector* c = installTable({app("app-1.0", "/a")});
  struct Case {
    const char* name;
    QvObjects::VortelTalkConnector* connector;
    const char* key;
  };
  const Case cases[] = {
      {"unknown specifier", c, "nothere-1.0"},
      {"empty key", c, ""},
      {"null key", c, nullptr},
      {"no list", failing, "app-1.0"},
  };
  // Each case starts with text in out, to show that a failed export empties it instead of leaving
  // old or partial text.
  for (const Case& k : cases) {
    QoString out("previous");
    k.connector->exportXml(out, k.key);
    EXPECT_EQ(str(out), "") << k.name;
  }
  // A failed load still leaves an (empty) group vector: the built-in lines.
  QoString groups;
  // Exporting groups from the unloadable registry still works, and yields the built-in lines up to
  // Group010.
  failing->exportXml(groups, "groups");
  EXPECT_NE(str(groups).find("Group010"), std::string::npos);
}

TEST_F(ConnectorTest, ExportEscapesWhatTheDatabaseHolds) {
  VTConnectorAppInfo record = app("app-1.0", "/a");
  record.displayName = "A&B <\"quoted\" 'x'>";
  // Holds markup that would close the element early if it were not escaped; reading the document
  // back must show it as one plain value.
  record.bundleIdentifier = "</Data><Data key=\"Path\">/evil";
  TableConnector* c = installTable({record});
  QoString out;
  c->exportXml(out, "app-1.0");
  EXPECT_NE(str(out).find("<Data key=\"DisplayName\">A&amp;B &lt;&quot;quoted&quot; &apos;x&apos;&gt;</Data>"),
            std::string::npos);
  // Read back, the document holds exactly the values, and no other element.
  QXmlStreamReader reader(QString::fromUtf8(out.c_str()));
  std::vector<std::pair<std::string, std::string>> data;
  while (!reader.atEnd()) {
    // Collects every Data element's key and text in document order, so an injected extra element
    // would show up as an extra pair.
    if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("Data")) {
      const std::string key = reader.attributes().value("key").toString().toStdString();
      data.emplace_back(key, reader.readElementText().toStdString());
    }
  }
  ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
  EXPECT_EQ(data, (std::vector<std::pair<std::string, std::string>>{
                      {"VortelTalkCode", "/zerin/vorteltalk/app-1.0"},
                      {"Specifier", "app-1.0"},
                      {"BundleIdentifier", "</Data><Data key=\"Path\">/evil"},
                      {"DisplayName", "A&B <\"quoted\" 'x'>"},
                      {"VortelTalkVersion", "2"},
                  }));
  // Both the key and the value are escaped; the line starts with two tabs and has no newline.
  EXPECT_EQ(str(QvObjects::makeXmlDataLine("k<", "v&")), "\t\t<Data key=\"k&lt;\">v&amp;</Data>");
}

TEST_F(ConnectorTest, ExportsTheGroupEntriesWithoutInstanceOrLocale) {
  // The instance suffix "_2" and the locale suffix "-de_de" are stripped from the entries, and
  // "odd", which has no slashes, is exported unchanged.
  TableConnector* c = installTable({app("app-1.0", "/a")}, {"suite/3/app_2-1.0", "suite/4/app-1.0-de_de", "odd"});
  QoString out;
  c->exportXml(out, "groups");
  // The keys are numbered with three digits from Group000, in the order the entries were given.
  EXPECT_EQ(str(out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Configuration>\n"
            "\t<Other zerinCode=\"/zerin/vorteltalk/groups\">\n"
            "\t\t<Data key=\"Group000\">/zerin/vorteltalk/groups/suite/3/app-1.0</Data>\n"
            "\t\t<Data key=\"Group001\">/zerin/vorteltalk/groups/suite/4/app-1.0</Data>\n"
            "\t\t<Data key=\"Group002\">/zerin/vorteltalk/groups/odd</Data>\n"
            "\t</Other>\n"
            "</Configuration>\n");
}

// With no group entries installed, the export falls back to eleven built-in entries under
// tessarine/7, keyed Group000 to Group010.
TEST_F(ConnectorTest, WithoutGroupEntriesTheSuitesOwnLinesAreExported) {
  TableConnector* c = installTable({app("app-1.0", "/a")});
  QoString out;
  c->exportXml(out, "groups");
  const std::string p = "\t\t<Data key=\"Group0";
  const std::string g = "\">/zerin/vorteltalk/groups/tessarine/7/";
  EXPECT_EQ(str(out),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Configuration>\n"
            "\t<Other zerinCode=\"/zerin/vorteltalk/groups\">\n" +
                p + "00" + g + "tqllauncher-7.0</Data>\n" + p + "01" + g + "tqlorganizer-7.0</Data>\n" + p + "02" + g +
                "tqleditor-7.0</Data>\n" + p + "03" + g + "tqlvideo-7.0</Data>\n" + p + "04" + g +
                "tqlsyncagent-7.0</Data>\n" + p + "05" + g + "tqlmusewell-7.0</Data>\n" + p + "06" + g +
                "tqlcatalog-7.0</Data>\n" + p + "07" + g + "tqlprinter-7.0</Data>\n" + p + "08" + g +
                "tqlslideshow-7.0</Data>\n" + p + "09" + g + "tqlrecovery-7.0</Data>\n" + p + "10" + g +
                "tqlupdater-7.0</Data>\n"
                "\t</Other>\n</Configuration>\n");
}

// ---- Registration ----

TEST_F(ConnectorTest, RegistrationReportsWhatTheStoreDid) {
  struct Case {
    const char* name;
    VTConnectorAppInfo record;
    bool registered;
  };
  // Only a new specifier with a non-empty path is stored. An existing specifier is refused
  // whatever its path, because the old record cannot be removed.
  const Case cases[] = {
      {"empty specifier", app("", "/opt/x"), false},
      {"empty path", app("new-1.0", ""), false},
      {"already there with that path", app("app-1.0", "/opt/app/app"), false},
      {"already there with another path (nothing can be removed)", app("app-1.0", "/opt/elsewhere"), false},
      {"new", app("new-1.0", "/opt/tools/run.sh"), true},
  };
  for (const Case& k : cases) {
    // Each case gets a fresh registry holding only app-1.0, so the count is 2 after a registration
    // and 1 otherwise.
    auto* c = new StoringConnector;
    c->records = {app("app-1.0", "/opt/app/app")};
    QvObjects::setConnector(c);
    EXPECT_EQ(c->registerApp(k.record), k.registered) << k.name;
    EXPECT_EQ(c->count(), k.registered ? 2 : 1) << k.name;
  }
  auto* c = new StoringConnector;
  QvObjects::setConnector(c);
  ASSERT_TRUE(c->registerApp(app("run-1.0", "/opt/tools/run.sh")));
  // The display name comes from the file name: "/opt/tools/run.sh" gives "run".
  EXPECT_EQ(str(c->displayName("run", "1.0", "")), "run") << "named after its file";
  // With a path that has no folder part, such as "bare.sh", no display name is derived, and the
  // name stays empty.
  ASSERT_TRUE(c->registerApp(app("bare-1.0", "bare.sh")));
  VTConnectorAppInfo bare;
  ASSERT_TRUE(c->getList()->findCopy("bare-1.0", bare));
  EXPECT_EQ(str(bare.displayName), "");

  // A store that stores nothing says so, and nothing is listed.
  TableConnector* readOnly = installTable({});
  EXPECT_FALSE(readOnly->registerApp(app("new-1.0", "/opt/new")));
  EXPECT_EQ(readOnly->count(), 0);
  readOnly->loadSucceeds = false;
  // Clearing the cache makes the next call load the list again, so the failing load is what
  // registerApp now meets.
  readOnly->clearCache();
  EXPECT_FALSE(readOnly->registerApp(app("new-1.0", "/opt/new")));
}

TEST_F(ConnectorTest, AShellToolsBatchFileIsWrittenOnlyInsideTheOwnStore) {
  const std::string store = world().path("store");
  std::filesystem::create_directories(store + "/tools");
  std::filesystem::create_directories(world().path("elsewhere"));
  // The link lies inside the store but leads outside it, so a path through it must count as
  // outside.
  std::filesystem::create_symlink(world().path("elsewhere"), store + "/escape");
  // A batch file that already exists beside kept.exe, which registration must leave untouched.
  writeFile("store/tools/kept.BAT", "original");

  struct Case {
    const char* name;
    std::string path;
    // When a batch file is written, its path replaces the tool's path in the registered record.
    // Otherwise the tool's own path is registered.
    std::string batch;  // the file expected, empty for none
    std::string registeredPath;
  };
  // Worked cases: "run.exe" gives "run.BAT", and "runtool" gives "runtool.BAT" with the extension
  // added. A tool outside the store, reached through the link, or itself a ".bat" gets no batch
  // file.
  const Case cases[] = {
      {"beside the tool", store + "/tools/run.exe", store + "/tools/run.BAT", store + "/tools/run.BAT"},
      {"without an extension", store + "/tools/runtool", store + "/tools/runtool.BAT", store + "/tools/runtool.BAT"},
      {"an existing file is kept", store + "/tools/kept.exe", "", store + "/tools/kept.exe"},
      {"outside the store", world().path("elsewhere/run.exe"), "", world().path("elsewhere/run.exe")},
      {"through a link out of the store", store + "/escape/run.exe", "", store + "/escape/run.exe"},
      {"a batch file itself", store + "/tools/self.bat", "", store + "/tools/self.bat"},
  };
  for (const Case& k : cases) {
    auto* c = new StoringConnector;
    c->storeFolder = store;
    QvObjects::setConnector(c);
    VTConnectorAppInfo tool = app("tool-1.0", k.path.c_str());
    tool.isShellTool = true;
    ASSERT_TRUE(c->registerApp(tool)) << k.name;
    EXPECT_EQ(str(c->path("tool-1.0", nullptr)), k.registeredPath) << k.name;
    if (!k.batch.empty()) {
      // The batch file runs the tool with "@" and passes on up to nine arguments, %1 to %9.
      EXPECT_EQ(readFile(k.batch), "@" + k.path + " %1 %2 %3 %4 %5 %6 %7 %8 %9\n") << k.name;
    }
  }
  EXPECT_EQ(readFile(store + "/tools/kept.BAT"), "original");
  EXPECT_FALSE(std::filesystem::exists(world().path("elsewhere/run.BAT")));
  EXPECT_FALSE(std::filesystem::exists(store + "/tools/self.BAT"));

  // A registry without a store of its own writes nowhere.
  auto* c = new StoringConnector;
  QvObjects::setConnector(c);
  VTConnectorAppInfo tool = app("tool-1.0", (store + "/tools/other.exe").c_str());
  tool.isShellTool = true;
  ASSERT_TRUE(c->registerApp(tool));
  EXPECT_FALSE(std::filesystem::exists(store + "/tools/other.BAT"));
}

// ---- Import ----

TEST_F(ConnectorTest, ImportRegistersTheOtherRegistrysNewRecords) {
  auto* here = new StoringConnector("HERE");
  here->records = {app("a-1.0", "/a")};
  QvObjects::setConnector(here);
  TableConnector other("tqllauncher-7.0", "OTHER");
  other.records = {app("a-1.0", "/other/a"), app("b-1.0", "/b")};
  // a-1.0 is already known here, so only b-1.0 is stored, even though the other registry's a-1.0
  // has a different path.
  EXPECT_TRUE(here->importFrom(&other));
  EXPECT_EQ(here->stored, (std::vector<std::string>{"b-1.0"})) << "a record known here is passed over";
  EXPECT_EQ(here->count(), 2);

  other.groups = {"suite/1/b-1.0"};
  // The cache is cleared so the other registry's list is read again with the new group entry.
  // Group entries cannot be stored here, so this import reports failure.
  other.clearCache();
  EXPECT_FALSE(here->importFrom(&other)) << "no group entry can be stored";

  // Same owner and same name as the importing registry, so it counts as the same registry and
  // nothing is imported.
  TableConnector same("tqllauncher-7.0", "HERE");
  same.records = {app("c-1.0", "/c")};
  EXPECT_FALSE(here->importFrom(&same));
  EXPECT_FALSE(here->importFrom(here));
  EXPECT_FALSE(here->importFrom(nullptr));
  TableConnector failing("tqllauncher-7.0", "FAILING");
  failing.loadSucceeds = false;
  EXPECT_FALSE(here->importFrom(&failing));
  EXPECT_FALSE(failing.importFrom(&other));
  // Still only b-1.0: b-1.0 was already known by the second import, and the failed imports passed
  // nothing on.
  EXPECT_EQ(here->stored.size(), 1u) << "nothing more was stored";

  TableConnector readOnly("tqllauncher-7.0", "READONLY");
  other.groups.clear();
  other.clearCache();
  EXPECT_FALSE(readOnly.importFrom(&other)) << "a store that stores nothing imports nothing";
}

TEST_F(ConnectorTest, ImportsInBothDirectionsAtOnceDoNotWaitForEachOther) {
  StoringConnector a("A");
  StoringConnector b("B");
  a.records = {app("a-1.0", "/a")};
  b.records = {app("b-1.0", "/b")};
  // Each thread imports from the other registry while the other does the reverse. If the test
  // finishes at all, neither import waits forever for the other.
  std::thread forward([&] {
    for (int i = 0; i < 200; ++i) a.importFrom(&b);
  });
  std::thread backward([&] {
    for (int i = 0; i < 200; ++i) b.importFrom(&a);
  });
  forward.join();
  backward.join();
  // Each registry ends up holding its own record plus the other's, and repeating the import adds
  // nothing more.
  EXPECT_EQ(a.count(), 2);
  EXPECT_EQ(b.count(), 2);
}

// ---- Comparison ----

TEST_F(ConnectorTest, TwoRegistriesAreEqualWhenTheyHoldTheSameContent) {
  const std::vector<VTConnectorAppInfo> records = {app("a-1.0", "/a"), app("b-1.0", "/b")};
  const std::vector<std::string> entries = {"g/1/a-1.0"};
  // Builds a registry named "T" from the shared records and group entries. Only the owner differs
  // between calls.
  auto make = [&](const char* owner) {
    auto c = std::make_unique<TableConnector>(owner, "T");
    c->records = records;
    c->groups = entries;
    return c;
  };
  auto left = make("tqllauncher-7.0");
  auto right = make("tqllauncher-7.0");
  EXPECT_TRUE(left->equals(right.get()));
  EXPECT_TRUE(left->validate(right.get()));

  struct Case {
    const char* name;
    std::function<void(TableConnector&)> change;
  };
  // Each case changes one thing. equals must then fail, and so must validate in both directions;
  // the unloadable case is checked one way only.
  const Case cases[] = {
      {"a field of a record", [](TableConnector& c) { c.records[1].displayName = "B"; }},
      {"a record more", [](TableConnector& c) { c.records.push_back(app("c-1.0", "/c")); }},
      {"a record less", [](TableConnector& c) { c.records.pop_back(); }},
      {"another group entry", [](TableConnector& c) { c.groups = {"g/2/a-1.0"}; }},
      {"a group entry more", [](TableConnector& c) { c.groups.push_back("g/1/b-1.0"); }},
      {"not loadable", [](TableConnector& c) { c.loadSucceeds = false; }},
  };
  for (const Case& k : cases) {
    auto changed = make("tqllauncher-7.0");
    k.change(*changed);
    auto reference = make("tqllauncher-7.0");
    EXPECT_FALSE(reference->equals(changed.get())) << k.name;
    EXPECT_FALSE(reference->validate(changed.get())) << k.name;
    if (std::string(k.name) == "not loadable") continue;
    EXPECT_FALSE(changed->validate(reference.get())) << k.name << ", the other way round";
  }
  // A different owner alone makes two registries unequal, and null is never equal.
  auto otherOwner = make("tqleditor-7.0");
  EXPECT_FALSE(left->equals(otherOwner.get()));
  EXPECT_FALSE(left->equals(nullptr));
}

}  // namespace
}  // namespace conntest
