// The registry's queries, group resolution, launching, and the process-wide
// connector slot, over a registry filled from a table.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process.h"
#include "vorteltalk/connectors/connector_fixture.h"

namespace conntest {
namespace {

using QvObjects::ConnectorRef;

TEST_F(ConnectorTest, UnknownSpecifiersAndAFailedLoadGiveTheDefaults) {
  TableConnector* table = installTable({app("app-1.0", "/opt/app/app")});
  // Created with an owner specifier and a name and kept out of the process-wide slot; the
  // unique_ptr on the next lines owns it, so it is freed when the test ends.
  auto* failing = new TableConnector("owner-1.0", "FAILING");
  failing->records = {app("app-1.0", "/opt/app/app")};
  // With loading switched off, the records set above are never reached, so every query must answer
  // as if there were no list at all.
  failing->loadSucceeds = false;
  std::unique_ptr<TableConnector> failed(failing);

  struct Subject {
    const char* what;
    QvObjects::VortelTalkConnector* connector;
    const char* specifier;
  };
  // Three cases share one set of checks: the loaded table asked for a specifier it lacks, the same
  // table asked with an empty specifier, and the connector whose load fails. Each case carries its
  // name so a failing expectation shows which one produced it.
  const Subject subjects[] = {
      {"unknown specifier", table, "nothere-1.0"},
      {"empty specifier", table, ""},
      {"no list", failing, "app-1.0"},
  };
  for (const Subject& s : subjects) {
    auto* c = s.connector;
    EXPECT_EQ(str(c->path(s.specifier, nullptr)), "") << s.what;
    EXPECT_EQ(str(c->displayName(s.specifier, "", "")), "") << s.what;
    EXPECT_EQ(str(c->bundleId(s.specifier)), "") << s.what;
    EXPECT_EQ(str(c->exeBasename(s.specifier)), "") << s.what;
    EXPECT_EQ(str(c->exeExtension(s.specifier)), "") << s.what;
    EXPECT_EQ(str(c->vxmDictionary(s.specifier)), "") << s.what;
    EXPECT_EQ(str(c->developerInstallPath(s.specifier)), "") << s.what;
    EXPECT_EQ(str(c->redirectTo(s.specifier)), "") << s.what;
    EXPECT_EQ(c->processId(s.specifier), 0u) << s.what;
    // When nothing is found, message authentication and digest default to true, while QRTK support
    // and shell-tool status default to false; setProcessId and launch both report failure.
    EXPECT_TRUE(c->messageAuthentication(s.specifier)) << s.what;
    EXPECT_TRUE(c->messageDigest(s.specifier)) << s.what;
    EXPECT_FALSE(c->supportsQRTK(s.specifier)) << s.what;
    EXPECT_FALSE(c->isShellTool(s.specifier)) << s.what;
    EXPECT_FALSE(c->setProcessId(s.specifier, 9)) << s.what;
    EXPECT_FALSE(c->launch(s.specifier, "", true, nullptr)) << s.what;
  }
  // The failed load leaves the connector invalid with no records.
  EXPECT_FALSE(failing->isValid());
  EXPECT_EQ(failing->count(), 0);
  EXPECT_EQ(str(failing->specifierAt(0)), "");
  // Index -1 is answered from the owner given to the constructor, so it needs no list, while index
  // 0 has no record to name.
  EXPECT_EQ(str(failing->specifierAt(-1)), "owner-1.0") << "the owner is known without a list";
  // The queries in the loop above caused one load attempt in all, so the failed outcome is
  // remembered instead of retried on each query.
  EXPECT_EQ(failing->loads, 1) << "a failed load is not repeated";
  // Clearing the cache drops the remembered failure, so the isValid call after it tries to load
  // again and raises the counter to 2.
  failing->clearCache();
  EXPECT_FALSE(failing->isValid());
  EXPECT_EQ(failing->loads, 2) << "until the cache is cleared";
}

// One record fills every field and each query must return the stored value; a second part checks
// how displayName derives a name when a record stores none.
TEST_F(ConnectorTest, AnswersFromTheFoundRecord) {
  VTConnectorAppInfo full = app("app-1.0", "/opt/Apps/Tool/tool.exe");
  full.bundleIdentifier = "com.zerin.app";
  full.executableBasename = "tool";
  full.executableExtension = "exe";
  full.developerInstallPath = "/dev/app";
  full.isShellTool = true;
  full.messageAuthentication = false;
  full.messageDigest = false;
  full.supportsQRTK = true;
  VTConnectorAppInfo named = app("named-1.0", "/opt/named/named.bin");
  named.displayName = "Named App";
  named.vxmDictionary = "dict";
  // The four records take indexes 0 to 3 in the order given, so index 4 lies past the end and
  // gives an empty specifier.
  TableConnector* c = installTable({full, named, app("bare-1.0", "noseparator.exe"), app("dotless-1.0", "/opt/x/run")});

  EXPECT_EQ(c->count(), 4);
  EXPECT_EQ(str(c->specifierAt(1)), "named-1.0");
  EXPECT_EQ(str(c->specifierAt(4)), "");
  EXPECT_EQ(str(c->bundleId("app-1.0")), "com.zerin.app");
  EXPECT_EQ(str(c->exeBasename("app-1.0")), "tool");
  EXPECT_EQ(str(c->developerInstallPath("app-1.0")), "/dev/app");
  EXPECT_TRUE(c->isShellTool("app-1.0"));
  EXPECT_FALSE(c->messageAuthentication("app-1.0"));
  EXPECT_FALSE(c->messageDigest("app-1.0"));
  EXPECT_TRUE(c->supportsQRTK("app-1.0"));
  EXPECT_FALSE(c->supportsQRTK("named-1.0"));
  // A found record without a dictionary answers "none", while an unknown specifier answers the
  // empty string.
  EXPECT_EQ(str(c->vxmDictionary("app-1.0")), "none") << "a found record without a dictionary";
  EXPECT_EQ(str(c->vxmDictionary("named-1.0")), "dict");

  struct Shown {
    const char* name;
    const char* version;
    const char* expected;
  };
  // With no stored display name, the name is the last path component without its extension:
  // "/opt/Apps/Tool/tool.exe" gives "tool" and "/opt/x/run" gives "run", while "noseparator.exe"
  // has no '/' and gives "". A stored display name wins over the path.
  const Shown shown[] = {
      {"app", "1.0", "tool"},                                     // the path's file name without its extension
      {"named", "1.0", "Named App"}, {"bare", "1.0", ""},         // a path without a separator
      {"dotless", "1.0", "run"},     {"named", "", "Named App"},  // a partial specifier is resolved
  };
  // displayName takes the name and version separately; the empty version in the last case is
  // completed to the installed one before the lookup.
  for (const Shown& s : shown) {
    EXPECT_EQ(str(c->displayName(s.name, s.version, "")), s.expected) << s.name << "-" << s.version;
  }
}

// path removes a "#group" suffix, matches without regard to case, and finds the base record for an
// instance suffix such as "_3". Unlike supportsQRTK, it does not complete a bare name to an
// installed version.
TEST_F(ConnectorTest, PathDropsTheGroupWhileOtherQueriesResolveFirst) {
  TableConnector* c = installTable({app("app-1.0", "/opt/app/app")});
  EXPECT_EQ(str(c->path("app-1.0#suite", nullptr)), "/opt/app/app");
  EXPECT_EQ(str(c->path("APP-1.0", nullptr)), "/opt/app/app");
  EXPECT_EQ(str(c->path("app_3-1.0", nullptr)), "/opt/app/app");
  EXPECT_EQ(str(c->path("app", nullptr)), "") << "path does not complete a partial specifier";
  VTConnectorAppInfo qrtk = app("qr-2.0", "/opt/qr/qr");
  qrtk.supportsQRTK = true;
  // Installing a new table replaces the connector in the slot, so c is pointed at the new one.
  c = installTable({qrtk, app("noqr-1.0")});
  EXPECT_TRUE(c->supportsQRTK("qr")) << "completed to qr-2.0";
  EXPECT_FALSE(c->supportsQRTK("noqr-1.0")) << "no path: not installed";
}

// bringToFront resolves the partial specifier "app" to app-1.0 and asks the installed system to
// raise that record's window class. The unknown and the empty specifier raise nothing, so exactly
// one call is recorded.
TEST_F(ConnectorTest, BringToFrontRaisesTheWindowClassOfTheResolvedRecord) {
  RecordingSystem system;
  // Routes platform calls into RecordingSystem, which keeps each raised window class in its raised
  // list.
  QvObjects::setConnectorSystem(&system);
  VTConnectorAppInfo record = app("app-1.0", "/opt/app/app");
  record.windowClassName = "AppWindow";
  TableConnector* c = installTable({record});
  c->bringToFront("app", nullptr);
  c->bringToFront("other", nullptr);
  c->bringToFront("", nullptr);
  ASSERT_EQ(system.raised.size(), 1u);
  EXPECT_EQ(system.raised[0], "AppWindow");
}

// The lambda handed to the hook below captures nothing, so it reaches this list through the
// function; the static lives across tests.
std::vector<std::string>& raisedByThePlatform() {
  static std::vector<std::string> classes;
  return classes;
}

TEST_F(ConnectorTest, BringToFrontReachesThePlatformWithoutAReplacedSystem) {
  // The list outlives each test, so it is emptied before the hook is installed.
  raisedByThePlatform().clear();
  // This test installs no replacement system, so the raise is expected to arrive at this hook.
  QvObjects::setBringToFrontHook(
      [](const char* windowClass, uint32_t) { raisedByThePlatform().emplace_back(windowClass); });
  VTConnectorAppInfo record = app("app-1.0", "/opt/app/app");
  record.windowClassName = "AppWindow";
  TableConnector* c = installTable({record, app("plain-1.0", "/opt/plain/plain")});
  c->bringToFront("app-1.0", nullptr);
  c->bringToFront("plain-1.0", nullptr);  // no window class: nothing to raise
  EXPECT_EQ(raisedByThePlatform(), std::vector<std::string>{"AppWindow"});
}

// groupForSpecifier scans entries of the form group/version/specifier for the specifier and
// returns the group with the highest version, writing that version to the out parameter. Ties go
// to the entry listed later, version 0 never qualifies, and with no match both results are empty.
TEST_F(ConnectorTest, GroupOfASpecifierPrefersTheHighestGroupVersion) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* specifier;
    const char* group;
    const char* version;
  };
  // Example: with "g/2/app-1.0" and "h/3/app-1.0", 3 is above 2, so "h" and "3" come back.
  const Case cases[] = {
      {"higher version wins", {"g/2/app-1.0", "h/3/app-1.0"}, "app-1.0", "h", "3"},
      {"equal versions: the later entry", {"g/3/app-1.0", "h/3/app-1.0"}, "app-1.0", "h", "3"},
      {"equal versions, other order", {"h/3/app-1.0", "g/3/app-1.0"}, "app-1.0", "g", "3"},
      {"version 0 is never chosen", {"g/0/app-1.0"}, "app-1.0", "", ""},
      {"no version compares as 1.0", {"g/2/tool-1.0"}, "tool", "g", "2"},
      {"resolved before comparing", {"g/2/app-1.0"}, "app", "g", "2"},
      {"other specifiers do not count", {"g/2/app-2.0", "x/y"}, "app-1.0", "", ""},
      {"entries that do not split", {"nogroup", "a/b"}, "app-1.0", "", ""},
      {"no entries", {}, "app-1.0", "", ""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh table, so only that case's entries are seen; installing it replaces
    // the previous table in the slot.
    TableConnector* table = installTable({app("app-1.0", "/opt/app/app")}, c.entries);
    // Starting from "stale" proves that the empty expectations come from the out value being
    // overwritten and not left as it was.
    QoString version("stale");
    EXPECT_EQ(str(table->groupForSpecifier(c.specifier, &version)), c.group) << c.name;
    EXPECT_EQ(str(version), c.version) << c.name;
  }
}

TEST_F(ConnectorTest, GroupOfTheOwnSpecifierWithoutVersionDoesNotAskItselfWithoutEnd) {
  // Resolving a specifier asks for the own group, which resolves the own
  // specifier again: an own specifier that stays without a version must not
  // make that endless.
  makeContext("ownapp");
  // makeContext above gives the process the own specifier "ownapp" with no version, while the
  // entries list it as "ownapp-1.0" in group g.
  TableConnector* table = installTable({app("app-1.0", "/opt/app/app")}, {"g/2/ownapp-1.0", "g/2/app-1.0"});
  EXPECT_EQ(str(table->groupForSpecifier("ownapp", nullptr)), "g");
  // After the own-group lookup has finished, the partial "app" still comes back completed to the
  // installed "app-1.0".
  EXPECT_EQ(str(QvObjects::VortelTalk::Specifier("app", true)), "app-1.0");
}

// resolveGroupRequest chooses which installed version of "tgt" the requester should use within
// group "suite". Entries that share one group version form a block. Where no group entry applies,
// the plain target is used, which resolves to tgt-3.0 here.
TEST_F(ConnectorTest, PreferredApplicationOfAGroup) {
  const std::vector<VTConnectorAppInfo> installed = {app("req-1.0", "/opt/req"), app("tgt-1.0", "/opt/t1"),
                                                     app("tgt-2.0", "/opt/t2"), app("tgt-3.0", "/opt/t3")};
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* requester;
    const char* expected;
  };
  // When the requester is not listed, as with req-1.0 beside a listed req-2.0 or the "broken"
  // entry, the last target entry of the group is taken. A chosen version that is not installed
  // gives "" and no fallback.
  const Case cases[] = {
      {"target listed after the requester in its block", {"suite/5/req-1.0", "suite/5/tgt-2.0"}, "req-1.0", "tgt-2.0"},
      {"target listed before the requester in its block", {"suite/5/tgt-2.0", "suite/5/req-1.0"}, "req-1.0", "tgt-2.0"},
      {"requester above its own version: the last target entry",
       {"suite/5/req-2.0", "suite/5/tgt-2.0", "suite/4/tgt-1.0"},
       "req-1.0",
       "tgt-1.0"},
      {"blocks end at a new group version",
       {"suite/4/tgt-1.0", "suite/5/req-1.0", "suite/6/tgt-2.0"},
       "req-1.0",
       "tgt-2.0"},
      {"only another group: the target itself", {"other/5/tgt-1.0"}, "req-1.0", "tgt-3.0"},
      {"a choice that is not installed", {"suite/5/tgt-9.0"}, "req-1.0", ""},
      {"no entries", {}, "req-1.0", "tgt-3.0"},
      {"no requester", {"suite/5/tgt-1.0"}, "", "tgt-3.0"},
      {"entries that do not split are passed over", {"suite/5/tgt-1.0", "broken"}, "req-1.0", "tgt-1.0"},
  };
  for (const Case& c : cases) {
    // A fresh table per case, so the entries of one case never reach the next.
    TableConnector* table = installTable(installed, c.entries);
    EXPECT_EQ(str(table->resolveGroupRequest(c.requester, "tgt", "suite")), c.expected) << c.name;
  }
}

// specifierForGroup maps a group and a group version to the target specifier listed there. A
// listed but uninstalled target, an unlisted version and another group all fall back to the target
// itself, tgt-3.0 here. Without entries the same fallback holds, and an unknown target gives "".
TEST_F(ConnectorTest, SpecifierOfAGroupVersion) {
  const std::vector<VTConnectorAppInfo> installed = {app("tgt-1.0", "/opt/t1"), app("tgt-2.0", "/opt/t2"),
                                                     app("tgt-3.0", "/opt/t3")};
  const std::vector<std::string> entries = {"suite/5/tgt-2.0", "suite/6/tgt-1.0", "suite/7/tgt-9.0"};
  struct Case {
    const char* group;
    const char* version;
    const char* expected;
  };
  const Case cases[] = {
      {"suite", "5", "tgt-2.0"}, {"suite", "6", "tgt-1.0"},
      {"suite", "7", "tgt-3.0"},  // listed but not installed: the target itself
      {"suite", "8", "tgt-3.0"}, {"other", "5", "tgt-3.0"},
  };
  for (const Case& c : cases) {
    TableConnector* table = installTable(installed, entries);
    EXPECT_EQ(str(table->specifierForGroup("tgt", c.group, c.version)), c.expected) << c.group << "/" << c.version;
  }
  TableConnector* table = installTable(installed);
  EXPECT_EQ(str(table->specifierForGroup("tgt", "suite", "5")), "tgt-3.0");
  EXPECT_EQ(str(table->specifierForGroup("nothere", "suite", "5")), "");
}

TEST_F(ConnectorTest, GroupQueriesStayWholeWhileAnotherThreadClearsTheCache) {
  // Many entries keep each walk long, so a clear on the other thread lands
  // inside it unless the queries hold the connector for their whole run.
  std::vector<std::string> entries;
  // The 200 filler entries are in group "other" with specifier x-1.0, which none of the queries
  // ask about, so they only make each walk longer.
  for (int i = 0; i < 200; ++i) entries.push_back("other/" + std::to_string(i) + "/x-1.0");
  entries.insert(entries.end(), {"suite/5/req-1.0", "suite/5/tgt-2.0", "g/2/app-1.0"});
  TableConnector* table = installTable(
      {app("app-1.0", "/opt/app"), app("req-1.0", "/opt/req"), app("tgt-1.0", "/opt/t1"), app("tgt-2.0", "/opt/t2")},
      entries);
  // Written by the main thread and read by the clearer, so it is atomic; it is set after the loop
  // so that the clearer stops before join.
  std::atomic<bool> stop{false};
  std::thread clearer([&] {
    while (!stop.load()) table->clearCache();
  });
  // Wrong answers are counted on this thread and checked once after join, so the expectation runs
  // on the main thread.
  int wrong = 0;
  for (int i = 0; i < 300; ++i) {
    if (str(table->groupForSpecifier("app-1.0", nullptr)) != "g") ++wrong;
    if (str(table->resolveGroupRequest("req-1.0", "tgt", "suite")) != "tgt-2.0") ++wrong;
    if (str(table->specifierForGroup("tgt", "suite", "5")) != "tgt-2.0") ++wrong;
  }
  stop = true;
  clearer.join();
  EXPECT_EQ(wrong, 0);
}

// launch starts the resolved path through the system and records the returned process id on the
// record. An instance specifier such as "app_2-1.0" gets a copy of the base record under its own
// name, carrying its own id.
TEST_F(ConnectorTest, LaunchRecordsTheProcessIdAndAddsARecordPerInstance) {
  RecordingSystem system;
  QvObjects::setConnectorSystem(&system);
  TableConnector* c = installTable({app("app-1.0", "/opt/app/app"), app("nopath-1.0")});

  EXPECT_TRUE(c->launch("app-1.0", "-x", true, nullptr));
  ASSERT_EQ(system.launches.size(), 1u);
  EXPECT_EQ(system.launches[0].path, "/opt/app/app");
  EXPECT_EQ(system.launches[0].arguments, "-x");
  // launch was called with true here and the system saw background false; the call below passes
  // false and sees true, so the flag reaches the system inverted.
  EXPECT_FALSE(system.launches[0].background);
  // The id handed out by RecordingSystem for this launch is stored on the base record.
  EXPECT_EQ(c->processId("app-1.0"), 4242u);

  // Another instance: its own record, a copy carrying the new id.
  EXPECT_FALSE(c->setProcessId("app_2-1.0", 1));
  system.nextProcessId = 5151;
  EXPECT_TRUE(c->launch("app_2-1.0", "", false, nullptr));
  EXPECT_FALSE(system.launches[1].hasArguments) << "empty parameters are none";
  EXPECT_TRUE(system.launches[1].background);
  // The instance record is appended at index 2, and the base record keeps its own id.
  EXPECT_EQ(c->count(), 3);
  EXPECT_EQ(str(c->specifierAt(2)), "app_2-1.0");
  EXPECT_EQ(c->processId("app_2-1.0"), 5151u);
  EXPECT_EQ(c->processId("app-1.0"), 4242u);
  // The copy keeps the base record's path.
  EXPECT_EQ(str(c->path("app_2-1.0", nullptr)), "/opt/app/app");

  // A failed start records 0.
  system.launchSucceeds = false;
  // The failed start overwrites the earlier 4242 with 0 and does not keep it.
  EXPECT_FALSE(c->launch("app-1.0", "", false, nullptr));
  EXPECT_EQ(c->processId("app-1.0"), 0u);

  const size_t before = system.launches.size();
  // A record without a path and an unknown specifier both fail before the system is called, so the
  // launch count stays the same.
  EXPECT_FALSE(c->launch("nopath-1.0", "", false, nullptr));
  EXPECT_FALSE(c->launch("unknown-1.0", "", false, nullptr));
  EXPECT_EQ(system.launches.size(), before) << "nothing is started without a path";
}

// Launches recorded, the developer setting and the files taken from the
// system.
class RecordingLaunches : public QvObjects::ConnectorSystem {
 public:
  // The paths given to launchApplication in call order, so a test can tell whether the installed
  // or the developer program was started.
  std::vector<std::string> paths;
  // Reports success with process id 1 for any path, so each launch in the test below succeeds and
  // only the chosen path differs.
  bool launchApplication(const char* path, const char*, bool, uint32_t* processId) override {
    paths.emplace_back(path);
    *processId = 1;
    return true;
  }
};

// A DeveloperApp.lnk symlink in the application's folder sends launch to the link's target only
// when ZERIN_DEVELOPER_APPS is exactly "1"; unset, "0" and "yes" all keep the installed program.
TEST_F(ConnectorTest, ADeveloperShortcutReplacesTheApplicationOnlyWhenAllowed) {
  RecordingLaunches system;
  QvObjects::setConnectorSystem(&system);
  const std::string folder = world().path("apps/app");
  std::filesystem::create_directories(folder);
  const std::string installed = writeFile("apps/app/app", "installed");
  const std::string developer = writeFile("devbuild", "developer");
  // The shortcut sits beside the installed program, in the folder of the record's path.
  std::filesystem::create_symlink(developer, folder + "/DeveloperApp.lnk");
  TableConnector* c = installTable({app("app-1.0", installed.c_str())});

  struct Case {
    const char* setting;  // null: unset
    const char* expected;
  };
  const Case cases[] = {{nullptr, "installed"}, {"0", "installed"}, {"yes", "installed"}, {"1", "developer"}};
  for (const Case& k : cases) {
    if (k.setting != nullptr) world().set("ZERIN_DEVELOPER_APPS", k.setting);
    else world().unset("ZERIN_DEVELOPER_APPS");
    system.paths.clear();
    ASSERT_TRUE(c->launch("app-1.0", "", true, nullptr));
    ASSERT_EQ(system.paths.size(), 1u);
    const std::string expected = std::string(k.expected) == "developer" ? developer : installed;
    // canonical resolves symlinks, so launching the link and launching its target compare equal.
    EXPECT_EQ(std::filesystem::canonical(system.paths[0]), std::filesystem::canonical(expected))
        << (k.setting != nullptr ? k.setting : "unset");
  }

  // Allowed, but the shortcut leads nowhere, or is no shortcut at all.
  world().set("ZERIN_DEVELOPER_APPS", "1");
  // Removing the target leaves a dangling link, and launch must fall back to the installed path.
  std::filesystem::remove(developer);
  system.paths.clear();
  ASSERT_TRUE(c->launch("app-1.0", "", true, nullptr));
  EXPECT_EQ(system.paths[0], installed);
  std::filesystem::remove(folder + "/DeveloperApp.lnk");
  // A regular file under the shortcut's name is not followed either.
  writeFile("apps/app/DeveloperApp.lnk", "not a link");
  system.paths.clear();
  ASSERT_TRUE(c->launch("app-1.0", "", true, nullptr));
  EXPECT_EQ(system.paths[0], installed);
  // The other kind of override file has no form here and changes nothing.
  std::filesystem::remove(folder + "/DeveloperApp.lnk");
  writeFile("apps/app/DeveloperApp.pif", developer);
  system.paths.clear();
  ASSERT_TRUE(c->launch("app-1.0", "", true, nullptr));
  EXPECT_EQ(system.paths[0], installed);
}

// Waits (generously) for a file that a started program writes.
std::string waitForFile(const std::string& path) {
  // Polls up to 600 times at 50 ms, about 30 seconds, and accepts only content that ends in a
  // newline, so a half-written file is never returned; it gives "" on timeout.
  for (int i = 0; i < 600; ++i) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// The shell shebang and mode 0755 let the file be run directly as the launched program.
std::string makeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
  return path;
}

// The script writes its working directory and each argument, each followed by '|', to a temp file
// and then renames it, so waitForFile sees the whole line or nothing. The expected line shows the
// program runs in its own folder, whose name holds a space.
TEST_F(ConnectorTest, LaunchStartsTheProgramInItsFolderWithTheArgumentsSplit) {
  const std::string folder = world().path("apps/Tool Folder");
  std::filesystem::create_directories(folder);
  const std::string out = world().path("started.txt");
  const std::string program =
      makeScript(folder + "/tool", "printf '%s|' \"$PWD\" \"$@\" > '" + out + ".tmp'\n" + "echo >> '" + out +
                                       ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
  TableConnector* c = installTable({app("tool-1.0", program.c_str())});
  // The parameter string is split on spaces with double quotes and backslash escapes honoured:
  // "two words" arrives as one argument and x\"y arrives as x"y.
  ASSERT_TRUE(c->launch("tool-1.0", "-specifier tool-1.0 \"two words\" x\\\"y", true, nullptr));
  const uint32_t pid = c->processId("tool-1.0");
  EXPECT_NE(pid, 0u);
  EXPECT_EQ(waitForFile(out), folder + "|-specifier|tool-1.0|two words|x\"y|\n");
  // Waits for the started script to exit so it does not outlive the test.
  platform::process::waitForExit(static_cast<pid_t>(pid), 30000);

  // A path to a file that does not exist makes launch fail and leaves the process id at 0.
  TableConnector* missing = installTable({app("gone-1.0", world().path("apps/gone").c_str())});
  EXPECT_FALSE(missing->launch("gone-1.0", "", true, nullptr));
  EXPECT_EQ(missing->processId("gone-1.0"), 0u);
}

// A record whose path is an https address is not executed. It is passed to the program named by
// ZERIN_URL_OPENER, with "?sender=" and the own specifier from makeContext appended.
TEST_F(ConnectorTest, AWebAddressGoesToTheOpenerWithTheSender) {
  const std::string out = world().path("opened.txt");
  const std::string opener =
      makeScript(world().path("opener"), "echo \"$@\" > '" + out + ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
  world().set("ZERIN_URL_OPENER", opener);
  makeContext("tqllauncher-7.0");
  TableConnector* c = installTable({app("web-1.0", "https://apps.zerin.example/run")});
  ASSERT_TRUE(c->launch("web-1.0", "", true, nullptr));
  EXPECT_EQ(waitForFile(out), "https://apps.zerin.example/run?sender=tqllauncher-7.0\n");
  EXPECT_EQ(c->processId("web-1.0"), 0u) << "an address gives no process";
}

// On this store removeAll deletes nothing and returns false, but it still clears the cache, as the
// load counter rising on the next count shows. With an empty list it returns true, and with a list
// that cannot load it returns false.
TEST_F(ConnectorTest, RemoveAllClearsTheCacheAndTheDatabaseKeepsEverything) {
  TableConnector* c = installTable({app("a-1.0", "/a"), app("b-1.0", "/b")}, {"g/1/a-1.0"});
  EXPECT_EQ(c->count(), 2);
  EXPECT_FALSE(c->removeAll()) << "the store removes nothing";
  EXPECT_EQ(c->loads, 1);
  EXPECT_EQ(c->count(), 2);
  EXPECT_EQ(c->loads, 2) << "the next query loads again";

  TableConnector* empty = installTable({});
  EXPECT_TRUE(empty->removeAll());
  // Installed in the slot, which takes ownership and frees it later.
  auto* failing = new TableConnector;
  failing->loadSucceeds = false;
  QvObjects::setConnector(failing);
  EXPECT_FALSE(failing->removeAll());
}

// refresh(false) runs removeAll and a reload, as the load count of 2 shows; with probing asked
// for, refresh returns false here. Once loading fails, refresh, lastModified and every add,
// remove, store and erase call report failure or zero.
TEST_F(ConnectorTest, BaseRefreshReloadsAndProbesOnlyWhenAsked) {
  TableConnector* c = installTable({app("a-1.0", "/a")});
  EXPECT_TRUE(c->refresh(false));
  EXPECT_EQ(c->loads, 2) << "removeAll clears the cache, then the list loads again";
  EXPECT_EQ(c->count(), 1);
  EXPECT_FALSE(c->refresh(true)) << "no known application runs uninstalled";
  c->loadSucceeds = false;
  c->clearCache();
  EXPECT_FALSE(c->refresh(false));
  EXPECT_EQ(c->lastModified(), 0u);
  EXPECT_FALSE(c->addApp("x-1.0", "/x", 0, 0, true));
  EXPECT_FALSE(c->removeApp("a-1.0", ""));
  EXPECT_FALSE(c->addGroupEntry("a-1.0", "g", "1"));
  EXPECT_FALSE(c->removeGroupEntry("a-1.0", "g", nullptr));
  EXPECT_FALSE(c->storeAppInfo(app("x-1.0", "/x"))) << "nothing is stored, so nothing is reported stored";
  EXPECT_FALSE(c->eraseAppInfo(app("a-1.0", "/a")));
}

// ---- The process-wide slot ----

TEST_F(ConnectorTest, ASlotReplacementKeepsTheOldConnectorAliveForItsUsers) {
  // The connector's destructor sets these flags, so they show exactly when the slot or a
  // ConnectorRef lets go of each connector.
  bool firstGone = false;
  bool secondGone = false;
  auto* first = new TableConnector;
  first->destroyed = &firstGone;
  auto* second = new TableConnector;
  second->destroyed = &secondGone;

  EXPECT_TRUE(QvObjects::setConnector(first));
  // Installing the pointer that is already in place must not delete it.
  EXPECT_TRUE(QvObjects::setConnector(first)) << "installing the current one again changes nothing";
  EXPECT_FALSE(firstGone);
  // A ConnectorRef shares ownership, so first outlives its replacement in the slot until inUse is
  // reset.
  ConnectorRef inUse = QvObjects::getConnector();
  ASSERT_EQ(inUse.get(), first);
  EXPECT_TRUE(QvObjects::setConnector(second));
  EXPECT_EQ(QvObjects::getConnector().get(), second);
  EXPECT_FALSE(firstGone) << "still in use";
  // Still usable after the replacement; it holds no records, so its count is 0.
  EXPECT_EQ(inUse->count(), 0);
  inUse.reset();
  EXPECT_TRUE(firstGone);

  // termConnector releases the slot's connector and ends the slot: later setConnector calls are
  // refused and delete the connector they are given, and initConnector still returns true but
  // installs nothing.
  QvObjects::termConnector();
  EXPECT_TRUE(secondGone);
  EXPECT_EQ(QvObjects::getConnector(), nullptr);

  bool refusedGone = false;
  auto* refused = new TableConnector;
  refused->destroyed = &refusedGone;
  EXPECT_FALSE(QvObjects::setConnector(refused)) << "nothing is installed after the end";
  EXPECT_TRUE(refusedGone) << "and the refused connector is not leaked";
  EXPECT_EQ(QvObjects::getConnector(), nullptr);
  EXPECT_TRUE(QvObjects::initConnector("tqllauncher-7.0"));
  EXPECT_EQ(QvObjects::getConnector(), nullptr);
}

// Three threads take references from the slot and query them while the main thread replaces the
// connector 300 times and then ends the slot. Each reference keeps its connector alive through its
// queries, and a null reference after termConnector is skipped.
TEST_F(ConnectorTest, TheSlotCanBeReplacedWhileOtherThreadsUseIt) {
  installTable({app("a-1.0", "/a")});
  std::atomic<bool> stop{false};
  std::atomic<long> queries{0};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t) {
    users.emplace_back([&] {
      while (!stop.load()) {
        ConnectorRef c = QvObjects::getConnector();
        if (c != nullptr) {
          c->count();
          c->path("a-1.0", nullptr);
        }
        // Counted even when the slot is empty, so the final check only proves that the threads
        // ran.
        ++queries;
      }
    });
  }
  for (int i = 0; i < 300; ++i) {
    auto* next = new TableConnector;
    next->records = {app("a-1.0", "/a")};
    QvObjects::setConnector(next);
  }
  // Ended before stop is set, so the users also run against an empty slot.
  QvObjects::termConnector();
  stop = true;
  for (std::thread& t : users) t.join();
  EXPECT_GT(queries.load(), 0);
  EXPECT_EQ(QvObjects::getConnector(), nullptr);
}

}  // namespace
}  // namespace conntest
