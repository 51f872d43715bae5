// The configuration-database connector: its walk over an in-process
// database, and the stand-in library loaded by path.
#include "support/fifo_watchdog.h"
#include "support/memory_cdb.h"
#include "vorteltalk/connectors/cdb_connector.h"
#include "vorteltalk/connectors/connector_fixture.h"
#include "vorteltalk/utils/vt_utils.h"

namespace conntest {
namespace {

using QvObjects::CdbConnector;

using testsupport::MemoryCdb;
using testsupport::MemoryCdbConnector;

// Copies of what a connector built, so the results outlive the connector.
struct Loaded {
  std::vector<VTConnectorAppInfo> records;
  std::vector<std::string> groups;
};

// Puts the two entity lists into collections 0 and 1 of a new in-memory database, builds a
// connector over it, and copies out its records by index and its group entries. The optional
// out-pointer lets a caller reach the database's counters.
Loaded load(std::vector<MemoryCdb::Entity> collection0, std::vector<MemoryCdb::Entity> collection1 = {},
            MemoryCdb** database = nullptr) {
  auto* db = new MemoryCdb;
  db->collections[0] = std::move(collection0);
  db->collections[1] = std::move(collection1);
  if (database != nullptr) *database = db;
  MemoryCdbConnector connector(db);
  Loaded out;
  EXPECT_TRUE(connector.isValid());
  for (int i = 0; i < connector.count(); ++i) {
    VTConnectorAppInfo record;
    connector.getList()->copyAt(i, record);
    out.records.push_back(record);
  }
  QoVector<QoString>* groups = connector.getGroups();
  // getGroups may give null, and then no groups are copied.
  for (int i = 0; groups != nullptr && i < groups->count(); ++i) out.groups.push_back(str(*groups->at(i)));
  // Checked while the connector still exists: the walk must have released each iterator it
  // created.
  EXPECT_EQ(db->created, db->released) << "every iterator made is released, and only those";
  return out;
}

// A property name is the prefix "/zerin/vorteltalk/", then the specifier, then two characters
// ending in ":", then a field name. The two characters are cut whatever the first one is, so
// "ab:Path" leaves specifier "a". Names that are too short, leave no specifier, lack a ":", use
// another prefix or name an unknown field make no record.
TEST(CdbWalkTest, PropertyNamesCarryTheSpecifierAndTheField) {
  struct Case {
    const char* name;
    const char* specifier;  // null: no record
    const char* path;
  };
  const Case cases[] = {
      {"/zerin/vorteltalk/app-1.0::Path", "app-1.0", "/p"},
      {"/zerin/vorteltalk/app-1.0x:Path", "app-1.0", "/p"},  // any two characters ending in ":"
      {"/zerin/vorteltalk/app-1.0::ExecutablePath", "app-1.0", "/p"},
      {"/zerin/vorteltalk/App-1.0::Path", "App-1.0", "/p"},  // as written, without a "Specifier"
      {"/zerin/vorteltalk/ab:Path", "a", "/p"},
      {"/zerin/vorteltalk/app-1.0::Unknown", nullptr, ""},
      {"/zerin/vorteltalk/app-1.0", nullptr, ""},  // no ":" at all
      {"/zerin/vorteltalk/:Path", nullptr, ""},    // the path would be shorter than the prefix
      {"/zerin/vorteltalk/a:Path", nullptr, ""},   // no specifier left
      {"/zerin/vorteltalk/::", nullptr, ""},
      {"/zerin/other/app-1.0::Path", nullptr, ""},
      {"app-1.0::Path", nullptr, ""},
  };
  for (const Case& c : cases) {
    // One entity holding one property, always with the value "/p".
    const Loaded loaded = load({{"entity", {{c.name, "/p"}}}});
    if (c.specifier == nullptr) {
      EXPECT_TRUE(loaded.records.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(loaded.records.size(), 1u) << c.name;
    EXPECT_EQ(str(loaded.records[0].specifier), c.specifier) << c.name;
    EXPECT_EQ(str(loaded.records[0].path), c.path) << c.name;
  }
}

// The Specifier value is lower-cased ("APP-1.0" gives "app-1.0"), and a boolean is set only by the
// exact text "true", so "TRUE" reads as false. The version text becomes 2.75, and the Windows
// extension property fills executableExtension.
TEST(CdbWalkTest, EveryFieldHasItsProperty) {
  const std::string p = "/zerin/vorteltalk/app-1.0::";
  const Loaded loaded = load({{"e",
                               {{p + "Specifier", "APP-1.0"},
                                {p + "Path", "/opt/app"},
                                {p + "WindowClassName", "AppWin"},
                                {p + "DisplayName", "App"},
                                {p + "BundleIdentifier", "com.app"},
                                {p + "VortelTalkVersion", "2.75"},
                                {p + "AllowMultipleInstances", "true"},
                                {p + "IsShellTool", "TRUE"},  // only "true" is true
                                {p + "MessageAuthentication", "false"},
                                {p + "MessageDigest", "true"},
                                {p + "SupportsQRTK", "true"},
                                {p + "ExecutableBasename", "app"},
                                {p + "ExecutableExtensionWin", "bin"},
                                {p + "VXMDictionary", "dict"},
                                {p + "DeveloperInstallPath", "/dev"},
                                {p + "RedirectTo", ""}}}});
  ASSERT_EQ(loaded.records.size(), 1u);
  const VTConnectorAppInfo& r = loaded.records[0];
  EXPECT_EQ(str(r.specifier), "app-1.0");
  EXPECT_EQ(str(r.path), "/opt/app");
  EXPECT_EQ(str(r.windowClassName), "AppWin");
  EXPECT_EQ(str(r.displayName), "App");
  EXPECT_EQ(str(r.bundleIdentifier), "com.app");
  EXPECT_EQ(r.vortelTalkVersion, 2.75);
  EXPECT_TRUE(r.allowMultipleInstances);
  EXPECT_FALSE(r.isShellTool);
  EXPECT_FALSE(r.messageAuthentication);
  EXPECT_TRUE(r.messageDigest);
  EXPECT_TRUE(r.supportsQRTK);
  EXPECT_EQ(str(r.executableBasename), "app");
  EXPECT_EQ(str(r.executableExtension), "bin");
  EXPECT_EQ(str(r.vxmDictionary), "dict");
  EXPECT_EQ(str(r.developerInstallPath), "/dev");
}

// Property order decides the records. When Specifier comes first, later properties under "App-1.0"
// land on the lower-cased "app-1.0" record. When Path comes first, an "App-1.0" record already
// exists. The Specifier property then starts a second, lower-cased record that carries the path
// set so far plus the later display name.
TEST(CdbWalkTest, TheSpecifierPropertyFirstGivesOneRecordLaterGivesTwo) {
  const std::string p = "/zerin/vorteltalk/App-1.0::";
  const Loaded first = load({{"e", {{p + "Specifier", "App-1.0"}, {p + "Path", "/p"}, {p + "DisplayName", "D"}}}});
  ASSERT_EQ(first.records.size(), 1u);
  EXPECT_EQ(str(first.records[0].specifier), "app-1.0");
  EXPECT_EQ(str(first.records[0].path), "/p");
  EXPECT_EQ(str(first.records[0].displayName), "D");

  const Loaded later = load({{"e", {{p + "Path", "/p"}, {p + "Specifier", "App-1.0"}, {p + "DisplayName", "D"}}}});
  ASSERT_EQ(later.records.size(), 2u);
  EXPECT_EQ(str(later.records[0].specifier), "App-1.0");
  EXPECT_EQ(str(later.records[0].path), "/p");
  EXPECT_EQ(str(later.records[0].displayName), "") << "holds the fields set before";
  EXPECT_EQ(str(later.records[1].specifier), "app-1.0");
  EXPECT_EQ(str(later.records[1].path), "/p");
  EXPECT_EQ(str(later.records[1].displayName), "D") << "holds those and the later ones";
}

// The "app_2-1.0" property in between does not capture the next one: the later DisplayName of
// "app-1.0" still reaches the first record.
TEST(CdbWalkTest, AnotherInstancesPropertiesStayOnItsOwnRecord) {
  const Loaded loaded = load({{"e",
                               {{"/zerin/vorteltalk/app-1.0::Path", "/one"},
                                {"/zerin/vorteltalk/app_2-1.0::Path", "/two"},
                                {"/zerin/vorteltalk/app-1.0::DisplayName", "One"}}}});
  ASSERT_EQ(loaded.records.size(), 2u);
  EXPECT_EQ(str(loaded.records[0].specifier), "app-1.0");
  EXPECT_EQ(str(loaded.records[0].path), "/one");
  EXPECT_EQ(str(loaded.records[0].displayName), "One");
  EXPECT_EQ(str(loaded.records[1].specifier), "app_2-1.0");
  EXPECT_EQ(str(loaded.records[1].path), "/two");
}

// Collection 1 is walked after collection 0 into the same record, so its Path overwrites "/zero"
// while the DisplayName from collection 0 survives.
TEST(CdbWalkTest, CollectionOneIsWalkedAfterCollectionZero) {
  const Loaded loaded =
      load({{"e", {{"/zerin/vorteltalk/app-1.0::Path", "/zero"}, {"/zerin/vorteltalk/app-1.0::DisplayName", "Zero"}}}},
           {{"e", {{"/zerin/vorteltalk/app-1.0::Path", "/one"}}}});
  ASSERT_EQ(loaded.records.size(), 1u);
  EXPECT_EQ(str(loaded.records[0].path), "/one");
  EXPECT_EQ(str(loaded.records[0].displayName), "Zero");
}

// A record without a path is still listed. After the walk, its window class is filled from the
// specifier's name part ("shown-1.0" gives "shown"), and the alias takes "/real" through its
// redirect.
TEST(CdbWalkTest, RecordsWithoutPathAreListedAndCompletedAfterTheWalk) {
  const Loaded loaded = load({{"e",
                               {{"/zerin/vorteltalk/shown-1.0::DisplayName", "Only a name"},
                                {"/zerin/vorteltalk/alias-1.0::RedirectTo", "real-1.0"},
                                {"/zerin/vorteltalk/real-1.0::Path", "/real"}}}});
  ASSERT_EQ(loaded.records.size(), 3u);
  EXPECT_EQ(str(loaded.records[0].specifier), "shown-1.0");
  EXPECT_EQ(str(loaded.records[0].path), "");
  EXPECT_EQ(str(loaded.records[0].windowClassName), "shown") << "the name part";
  EXPECT_EQ(str(loaded.records[1].path), "/real") << "redirect resolved";
  EXPECT_EQ(str(loaded.records[2].windowClassName), "real");
}

// Only the "Group007" property is used: its value's text after the groups prefix is lower-cased.
// "Other", a value that is just the prefix, a too-short value and a property under a sub-path are
// all ignored. No group property yields an application record.
TEST(CdbWalkTest, GroupPropertiesGiveLowerCaseEntries) {
  const std::string g = "/zerin/vorteltalk/groups::";
  const Loaded loaded = load({{"groups",
                               {{g + "Group007", "/zerin/vorteltalk/groups/Suite/3/App-1.0"},
                                {g + "Other", "/zerin/vorteltalk/groups/x/1/y-1.0"},
                                {g + "Group008", "/zerin/vorteltalk/groups/"},
                                {g + "Group009", "short"},
                                {"/zerin/vorteltalk/groups/sub::Group1", "/zerin/vorteltalk/groups/z/1/z-1.0"}}}});
  EXPECT_EQ(loaded.groups, (std::vector<std::string>{"suite/3/app-1.0"}));
  EXPECT_TRUE(loaded.records.empty());
}

TEST(CdbWalkTest, AnIteratorThatCannotBeMadeSkipsOnlyItsPart) {
  MemoryCdb* db = nullptr;
  auto* fresh = new MemoryCdb;
  // The entity marked broken contributes no record, while the next entity and collection 1 are
  // still walked.
  fresh->collections[0] = {{"broken", {{"/zerin/vorteltalk/a-1.0::Path", "/a"}}, true},
                           {"fine", {{"/zerin/vorteltalk/b-1.0::Path", "/b"}}}};
  fresh->collections[1] = {{"one", {{"/zerin/vorteltalk/c-1.0::Path", "/c"}}}};
  fresh->failEntityIterator[0] = false;
  db = fresh;
  {
    MemoryCdbConnector connector(db);
    EXPECT_EQ(connector.count(), 2);
    EXPECT_EQ(str(connector.specifierAt(0)), "b-1.0");
    EXPECT_EQ(str(connector.specifierAt(1)), "c-1.0");
    // Iterators are balanced even when one could not be made.
    EXPECT_EQ(db->created, db->released);
  }
  auto* noCollection = new MemoryCdb;
  noCollection->collections[0] = {{"zero", {{"/zerin/vorteltalk/a-1.0::Path", "/a"}}}};
  noCollection->collections[1] = {{"one", {{"/zerin/vorteltalk/c-1.0::Path", "/c"}}}};
  // With collection 0's iterator unavailable, the connector stays valid and knows only collection
  // 1's record.
  noCollection->failEntityIterator[0] = true;
  MemoryCdbConnector connector(noCollection);
  EXPECT_TRUE(connector.isValid());
  EXPECT_EQ(connector.count(), 1);
  EXPECT_EQ(str(connector.specifierAt(0)), "c-1.0");
  EXPECT_EQ(noCollection->created, noCollection->released);
}

TEST(CdbWalkTest, RefreshReloadsOnlyAfterTheTickChanged) {
  auto* db = new MemoryCdb;
  db->collections[0] = {{"e", {{"/zerin/vorteltalk/a-1.0::Path", "/a"}}}};
  MemoryCdbConnector connector(db);
  // The first refresh reports false, yet a record is already there.
  EXPECT_FALSE(connector.refresh(false)) << "nothing loaded yet";
  EXPECT_EQ(connector.count(), 1);
  // The data changes but the tick does not, so refresh keeps the old list.
  db->collections[0][0].properties.push_back({"/zerin/vorteltalk/b-1.0::Path", "/b"});
  EXPECT_FALSE(connector.refresh(false));
  EXPECT_EQ(connector.count(), 1);
  // A new tick makes the next refresh reload and pick up "b-1.0".
  db->tick = 8;
  EXPECT_TRUE(connector.refresh(false));
  EXPECT_EQ(connector.count(), 2);
  EXPECT_EQ(connector.lastModified(), 0u);
  EXPECT_EQ(str(connector.name()), "CDB");
}

// ---- The stand-in library ----

class CdbLibraryTest : public ConnectorTest {
 protected:
  // Both helpers write the data files the loaded libraries read.
  void database(const std::string& text) { databases().configurationDatabase(text); }
  void productDatabase(const std::string& text) { databases().productDatabase(text); }
};

TEST_F(CdbLibraryTest, LoadsEntitiesFromTheDataFile) {
  // The data file holds "tick N", "entity NAME", "property NAME = VALUE" and "collection 1" lines.
  // A value keeps everything after the first " = ", which is why "Late =" keeps its trailing sign.
  // The property named "unrelated" yields nothing.
  database(
      "tick 5\n"
      "entity suite\n"
      "property /zerin/vorteltalk/app-1.0::Specifier = app-1.0\n"
      "property /zerin/vorteltalk/app-1.0::Path = /opt/app/app\n"
      "property /zerin/vorteltalk/groups::Group000 = /zerin/vorteltalk/groups/Suite/7/App-1.0\n"
      "collection 1\n"
      "entity late\n"
      "property /zerin/vorteltalk/app-1.0::DisplayName = Late =\n"
      "property unrelated = x\n");
  CdbConnector c("tqllauncher-7.0");
  ASSERT_TRUE(c.isValid());
  EXPECT_EQ(c.count(), 1);
  EXPECT_EQ(str(c.path("app-1.0", nullptr)), "/opt/app/app");
  EXPECT_EQ(str(c.displayName("app", "1.0", "")), "Late =");
  // The group entry "suite/7/app-1.0" places "app-1.0" in group "suite".
  EXPECT_EQ(str(c.groupForSpecifier("app-1.0", nullptr)), "suite");

  // Same tick, so no reload. The rewrite with tick 6 reloads the whole list, and "a-1.0" is gone.
  EXPECT_FALSE(c.refresh(false));
  database("tick 6\nentity e\nproperty /zerin/vorteltalk/b-1.0::Path = /b\n");
  EXPECT_TRUE(c.refresh(false));
  EXPECT_EQ(c.count(), 1);
  EXPECT_EQ(str(c.specifierAt(0)), "b-1.0");
}

// When the tick cannot be read, the first load still works, but no later refresh reloads, even
// after the tick reads 9.
TEST_F(CdbLibraryTest, ATickThatCannotBeReadStopsRefreshing) {
  database("fail tick\nentity e\nproperty /zerin/vorteltalk/a-1.0::Path = /a\n");
  CdbConnector c("tqllauncher-7.0");
  EXPECT_EQ(c.count(), 1);
  database("tick 9\nentity e\nproperty /zerin/vorteltalk/b-1.0::Path = /b\n");
  EXPECT_FALSE(c.refresh(false));
  EXPECT_EQ(str(c.specifierAt(0)), "a-1.0");
}

TEST_F(CdbLibraryTest, UnusableLibrariesLeaveTheConnectorInvalid) {
  const std::string good = "entity e\nproperty /zerin/vorteltalk/a-1.0::Path = /a\n";
  struct Case {
    const char* name;
    std::string data;  // empty: no data file
    const char* libraryFolder;
    const char* owner;
  };
  const Case cases[] = {
      {"no data file", "", CONFIGDB_LIBRARY_DIR, "tqllauncher-7.0"},
      {"major version 1", "version 1 9 0 0 0\n" + good, CONFIGDB_LIBRARY_DIR, "tqllauncher-7.0"},
      {"a data file that does not parse", "entity\n", CONFIGDB_LIBRARY_DIR, "tqllauncher-7.0"},
      {"an entry point missing", good, CONFIGDB_INCOMPLETE_DIR, "tqllauncher-7.0"},
      {"no library", good, "/nonexistent/folder", "tqllauncher-7.0"},
      {"no owner", good, CONFIGDB_LIBRARY_DIR, ""},
  };
  // Each failure leaves the connector invalid. hasAppInfo still answers true for "a-1.0", so an
  // unusable database does not make applications look absent.
  for (const Case& k : cases) {
    if (k.data.empty()) databases().removeConfigurationDatabase();
    else database(k.data);
    // The library is looked for in the folder ZERIN_LIBRARY_DIR names. CONFIGDB_INCOMPLETE_DIR
    // holds a library lacking an entry point.
    world().set("ZERIN_LIBRARY_DIR", k.libraryFolder);
    CdbConnector c(k.owner);
    EXPECT_FALSE(c.isValid()) << k.name;
    EXPECT_TRUE(c.hasAppInfo("a-1.0")) << k.name;
  }
  // With the usual folder back, a major version of 2 is accepted.
  world().set("ZERIN_LIBRARY_DIR", CONFIGDB_LIBRARY_DIR);
  database("version 2 0 0 0 0\n" + good);
  EXPECT_TRUE(CdbConnector("tqllauncher-7.0").isValid());
}

// A named pipe planted as a database's data file is refused, never waited
// on: the process then knows no installed applications.
TEST_F(CdbLibraryTest, ANamedPipeAsADataFileIsNotWaitedOn) {
  const std::string cdb = world().path("cdb.pipe");
  const std::string pcd = world().path("vexa.pipe");
  ASSERT_TRUE(testsupport::plantFifo(cdb));
  ASSERT_TRUE(testsupport::plantFifo(pcd));
  world().set("ZERIN_CDB_DATA", cdb);
  world().set("ZERIN_VEXA_DATA", pcd);
  // endsWithoutWaitingOn runs the block and checks that it finishes without blocking on either
  // pipe. Both the direct connector and the factory's fallback must give up.
  EXPECT_TRUE(testsupport::endsWithoutWaitingOn({cdb, pcd}, [] {
    EXPECT_FALSE(CdbConnector("tqllauncher-7.0").isValid());
    const std::unique_ptr<QvObjects::VortelTalkConnector> made(
        QvObjects::VortelTalkUtils::createConnector("tqllauncher-7.0", "default"));
    EXPECT_EQ(made, nullptr);
  }));
}

TEST_F(CdbLibraryTest, TheFactoryFallsBackFromTheConfigurationDatabase) {
  const std::string cdb = "entity e\nproperty /zerin/vorteltalk/a-1.0::Path = /a\n";
  const std::string pcd = "subdomain /zerin/vorteltalk/b-1.0\nkey Path = /b\n";
  struct Case {
    const char* name;
    const char* cdb;  // data file text, null for none
    const char* pcd;
    const char* asked;
    const char* made;  // null: none
  };
  // "default" and the empty name take CDB when it is usable and otherwise fall back to PCD. An
  // explicit "PCD" does not fall back to CDB. Names are matched case-sensitively, so "pcd" makes
  // nothing.
  const Case cases[] = {
      {"default with both", cdb.c_str(), pcd.c_str(), "default", "CDB"},
      {"empty name with both", cdb.c_str(), pcd.c_str(), "", "CDB"},
      {"CDB with both", cdb.c_str(), pcd.c_str(), "CDB", "CDB"},
      {"default without the configuration database", nullptr, pcd.c_str(), "default", "PCD"},
      {"default with an old configuration database", "version 1 0 0 0 0\n", pcd.c_str(), "default", "PCD"},
      {"PCD", cdb.c_str(), pcd.c_str(), "PCD", "PCD"},
      {"neither", nullptr, nullptr, "default", nullptr},
      {"PCD without its database", cdb.c_str(), nullptr, "PCD", nullptr},
      {"an unknown name", cdb.c_str(), pcd.c_str(), "refresh", nullptr},
      {"a name in other case", cdb.c_str(), pcd.c_str(), "pcd", nullptr},
  };
  for (const Case& k : cases) {
    if (k.cdb != nullptr) database(k.cdb);
    else databases().removeConfigurationDatabase();
    if (k.pcd != nullptr) productDatabase(k.pcd);
    else databases().removeProductDatabase();
    // The test owns and deletes each connector the factory makes.
    std::unique_ptr<QvObjects::VortelTalkConnector> made(
        QvObjects::VortelTalkUtils::createConnector("tqllauncher-7.0", k.asked));
    if (k.made == nullptr) {
      EXPECT_EQ(made, nullptr) << k.name;
      continue;
    }
    ASSERT_NE(made, nullptr) << k.name;
    EXPECT_EQ(str(made->name()), k.made) << k.name;
    EXPECT_TRUE(made->isValid()) << k.name;
  }
}

// With only the product database present, initConnector installs a PCD connector. Index -1 answers
// with the owner's specifier, and a second initConnector keeps the same instance.
TEST_F(CdbLibraryTest, TheLibraryStartMakesTheDefaultConnectorOnce) {
  productDatabase("subdomain /zerin/vorteltalk/b-1.0\nkey Path = /b\n");
  EXPECT_TRUE(QvObjects::initConnector("tqllauncher-7.0"));
  const QvObjects::ConnectorRef first = QvObjects::getConnector();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(str(first->name()), "PCD");
  EXPECT_EQ(str(first->specifierAt(-1)), "tqllauncher-7.0");
  EXPECT_TRUE(QvObjects::initConnector("tqllauncher-7.0"));
  EXPECT_EQ(QvObjects::getConnector(), first) << "an existing connector stays";
}

}  // namespace
}  // namespace conntest
