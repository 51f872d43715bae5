// The product-configuration connector over the stand-in database library,
// and its two path rules.
#include "vorteltalk/connectors/connector_fixture.h"
#include "vorteltalk/connectors/pcd_connector.h"

namespace conntest {
namespace {

using QvObjects::PCDConnector;

// Builds PCDConnector instances over a database text written through databases(). Each connector()
// call constructs a new connector, which reads whatever database was written last.
class PcdTest : public ConnectorTest {
 protected:
  // Writes the database and points the library at it.
  void database(const std::string& text) { databases().productDatabase(text); }

  // "tqllauncher-7.0" is the owner specifier; with the second argument false the connector is
  // invalid, as a later test shows.
  std::unique_ptr<PCDConnector> connector() { return std::make_unique<PCDConnector>("tqllauncher-7.0", true, 1); }

  // Specifiers in index order, 0 to count()-1.
  static std::vector<std::string> specifiers(QvObjects::VortelTalkConnector& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.count(); ++i) out.push_back(str(c.specifierAt(i)));
    return out;
  }

  static std::vector<std::string> groups(QvObjects::VortelTalkConnector& c) {
    std::vector<std::string> out;
    // getGroups may return null, which gives an empty list.
    QoVector<QoString>* entries = c.getGroups();
    for (int i = 0; entries != nullptr && i < entries->count(); ++i) out.push_back(str(*entries->at(i)));
    return out;
  }
};

// Payload entries carry a PXRConfigPath, and subdomains named after payloads hold VortelTalkCode
// keys that point at application subdomains. Each code is joined to its application record, and
// the executable path is built from the payload's config path.
TEST_F(PcdTest, JoinsApplicationsWithTheFoldersOfTheirPayloads) {
  const std::string suite = world().path("suite");
  database(
      "# a payload and the applications it installs\n"
      "payload {A1}\n"
      "data PXRConfigPath = " +
      suite +
      "/App/Support/config.xml\n"
      "payload {B2}\n"
      "bad-data PXRConfigPath\n"
      "subdomain {A1}\n"
      "key VortelTalkCode = /zerin/vorteltalk/App-1.0\n"
      "key VortelTalkCode1 = /zerin/vorteltalk/helper-1.0\n"
      "subdomain {B2}\n"
      "key PXRConfigPath = " +
      suite +
      "/Other/Support/config.xml\n"
      "key VortelTalkCode =\n"
      "key VortelTalkCode1 = /zerin/vorteltalk/other-1.0\n"
      "bad-key VortelTalkCode2\n"
      "key VortelTalkCode3 = /zerin/vorteltalk/late-1.0\n"
      "subdomain /zerin/vorteltalk/app-1.0\n"
      "key Specifier = App-1.0\n"
      "key ExecutableBasename = app\n"
      "key DisplayName = The App\n"
      "key VortelTalkVersion = 2.5\n"
      "key MessageDigest = false\n"
      "key SupportsQRTK = true\n"
      "key Unknown = ignored\n"
      "subdomain /zerin/vorteltalk/Helper-1.0\n"
      "key ExecutableBasename = helper\n"
      "key IsShellTool = true\n"
      "key ExecutableExtensionWin =\n"
      "subdomain /zerin/vorteltalk/other-1.0\n"
      "key ExecutableBasename = other\n"
      "key WindowClassName = OtherWindow\n"
      "subdomain /zerin/vorteltalk/late-1.0\n"
      "key ExecutableBasename = late\n"
      "subdomain /zerin/vorteltalk/nopath-1.0\n"
      "key DisplayName = Nothing to start\n"
      "subdomain /zerin/vorteltalk/alias-1.0\n"
      "key RedirectTo = app-1.0\n"
      "subdomain /zerin/vorteltalk/groups\n"
      "key Group000 = /zerin/vorteltalk/groups/Suite/3/App-1.0\n"
      "key Other = /zerin/vorteltalk/groups/x/1/y-1.0\n"
      "key Group001 = short\n"
      "subdomain /zerin/vorteltalk/x\n"
      "subdomain elsewhere\n"
      "key Path = /not/ours\n");
  auto c = connector();
  ASSERT_TRUE(c->isValid());
  EXPECT_EQ(str(c->name()), "PCD");
  // "Helper-1.0" keeps the case of its subdomain; "nopath-1.0" has nothing
  // to start; "late-1.0" comes after a code that could not be read; "x" is
  // too short to name an application.
  EXPECT_EQ(specifiers(*c), (std::vector<std::string>{"app-1.0", "Helper-1.0", "other-1.0", "alias-1.0"}));
  // The config path "<suite>/App/Support/config.xml" loses its file and its Support folder, then
  // "app" and the default extension "exe" are added, giving "<suite>/App/app.exe".
  EXPECT_EQ(str(c->path("app-1.0", nullptr)), suite + "/App/app.exe");
  EXPECT_EQ(str(c->displayName("app", "1.0", "")), "The App");
  VTConnectorAppInfo record;
  ASSERT_TRUE(c->getList()->findCopy("app-1.0", record));
  EXPECT_EQ(record.vortelTalkVersion, 2.5);
  EXPECT_FALSE(record.messageDigest);
  EXPECT_TRUE(record.supportsQRTK);
  EXPECT_EQ(str(record.windowClassName), "app") << "the name part stands in for a missing window class";
  ASSERT_TRUE(c->getList()->findCopy("Helper-1.0", record));
  EXPECT_EQ(str(record.path), suite + "/App/helper.bat") << "an empty extension: a shell tool's batch file";
  EXPECT_EQ(str(record.windowClassName), "helper");
  ASSERT_TRUE(c->getList()->findCopy("other-1.0", record));
  EXPECT_EQ(str(record.path), suite + "/Other/other.exe") << "the configuration path from the domain data";
  EXPECT_EQ(str(record.windowClassName), "OtherWindow");
  EXPECT_EQ(str(c->path("alias-1.0", nullptr)), suite + "/App/app.exe") << "redirected";
  // Only keys named GroupNNN that hold a full groups path count, and their text is lowercased:
  // "Suite/3/App-1.0" becomes "suite/3/app-1.0". "Other" and "Group001 = short" are left out.
  EXPECT_EQ(groups(*c), (std::vector<std::string>{"suite/3/app-1.0"}));
  EXPECT_TRUE(c->hasAppInfo("app-1.0"));
  // A subdomain that was read but gave no record is not reported as having info.
  EXPECT_FALSE(c->hasAppInfo("nopath-1.0"));
}

// Without a Specifier key, the subdomain name is used as it stands, "Tool_2-3.0", while a
// ProductCode key replaces it and is lowercased to "coded-2.0".
TEST_F(PcdTest, ARecordWithoutSpecifierKeyTakesItsSubdomainName) {
  database(
      "subdomain /zerin/vorteltalk/Tool_2-3.0\n"
      "key Path = /opt/tool\n"
      "subdomain /zerin/vorteltalk/coded-1.0\n"
      "key ProductCode = CODED-2.0\n"
      "key Path = /opt/coded\n");
  auto c = connector();
  EXPECT_EQ(specifiers(*c), (std::vector<std::string>{"Tool_2-3.0", "coded-2.0"}));
}

TEST_F(PcdTest, AnEmptyDatabaseIsValidWhileOtherListingFailuresAreNot) {
  struct Case {
    const char* name;
    const char* data;
    bool valid;
  };
  const Case cases[] = {
      {"status 8: no domain data", "subdomains-status 8\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n", true},
      {"another status", "subdomains-status 5\n", false},
      {"a key listing that fails", "subdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\nsubdomain b\nfail keys\n", false},
      {"no domain session", "fail pcd-session\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n", false},
      {"no payload session", "fail vexa-session\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n", false},
      {"a file that does not parse", "subdomain /zerin/vorteltalk/a-1.0\nkey Path\n", false},
  };
  // Each case writes its database and builds a fresh connector, so no state carries over between
  // cases.
  for (const Case& k : cases) {
    database(k.data);
    auto c = connector();
    EXPECT_EQ(c->isValid(), k.valid) << k.name;
    EXPECT_EQ(c->count(), 0) << k.name;
    EXPECT_EQ(c->hasAppInfo("a-1.0"), !k.valid) << k.name;
  }
}

// The connector needs a library found through ZERIN_LIBRARY_DIR that has all its entry points,
// written data, and the master flag; lacking any one of these, it stays invalid.
TEST_F(PcdTest, WithoutTheLibraryOrItsDataNothingLoads) {
  // No database has been written yet at this point.
  auto noData = connector();
  EXPECT_FALSE(noData->isValid());

  database("subdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n");
  world().set("ZERIN_LIBRARY_DIR", world().path("nolibs"));
  EXPECT_FALSE(connector()->isValid());
  // A library that lacks a read entry point is not used (rather than called
  // through a missing function).
  world().set("ZERIN_LIBRARY_DIR", CONFIGDB_INCOMPLETE_DIR);
  EXPECT_FALSE(connector()->isValid());
  world().set("ZERIN_LIBRARY_DIR", CONFIGDB_LIBRARY_DIR);
  EXPECT_FALSE(PCDConnector("tqllauncher-7.0", false, 1).isValid()) << "not the master database";
  EXPECT_TRUE(connector()->isValid());
}

// A key that cannot be read loses only that field. four-1.0 loses its only Path and is dropped,
// while the records on either side of it are kept.
TEST_F(PcdTest, AValueThatCannotBeReadCostsOnlyThatField) {
  database(
      "subdomain /zerin/vorteltalk/one-1.0\nkey Path = /one\n"
      "subdomain /zerin/vorteltalk/two-1.0\nkey Path = /two\n"
      "subdomain /zerin/vorteltalk/three-1.0\nkey Path = /three\nbad-key DisplayName\nkey BundleIdentifier = b3\n"
      "subdomain /zerin/vorteltalk/four-1.0\nbad-key Path\nkey DisplayName = Four\n"
      "subdomain /zerin/vorteltalk/five-1.0\nkey Path = /five\n");
  auto c = connector();
  ASSERT_TRUE(c->isValid());
  // The records read before stay; the one whose only path could not be read
  // has nothing to start.
  EXPECT_EQ(specifiers(*c), (std::vector<std::string>{"one-1.0", "two-1.0", "three-1.0", "five-1.0"}));
  EXPECT_EQ(str(c->bundleId("three-1.0")), "b3") << "the keys after the failure are read";
}

// lastModified reports the pcd-stamp, and refresh reloads only when either stamp differs from
// those seen at the last load, returning true when it did.
TEST_F(PcdTest, RefreshReloadsOnlyAfterAStampChanged) {
  const std::string first = "vexa-stamp 10\npcd-stamp 20\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n";
  database(first);
  auto c = connector();
  // Before any load, refresh reads nothing and returns false; the count on the next line triggers
  // the load.
  EXPECT_FALSE(c->refresh(false)) << "before any load nothing is read";
  EXPECT_EQ(c->count(), 1);
  EXPECT_EQ(c->lastModified(), 20u);

  // b-1.0 is added while both stamps stay the same, so it is not picked up.
  database(first + "subdomain /zerin/vorteltalk/b-1.0\nkey Path = /b\n");
  EXPECT_FALSE(c->refresh(false)) << "same stamps";
  EXPECT_EQ(c->count(), 1) << "the list is kept";

  database(
      "vexa-stamp 10\npcd-stamp 21\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n"
      "subdomain /zerin/vorteltalk/b-1.0\nkey Path = /b\n");
  EXPECT_TRUE(c->refresh(false));
  EXPECT_EQ(c->count(), 2);
  EXPECT_FALSE(c->refresh(false));

  // A change in vexa-stamp alone is enough to reload, and the list shrinks back to one record.
  database("vexa-stamp 11\npcd-stamp 21\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n");
  EXPECT_TRUE(c->refresh(false));
  EXPECT_EQ(c->count(), 1);
  EXPECT_FALSE(c->refresh(true)) << "a probe reloads, and finds no known application running";
  EXPECT_EQ(c->count(), 1);
}

// When a stamp cannot be read during the load, later refreshes return false and keep the loaded
// list, even after the stamps become readable and the data changes.
TEST_F(PcdTest, AStampThatCannotBeReadAtLoadStopsRefreshing) {
  database("fail vexa-stamp\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\n");
  auto c = connector();
  EXPECT_EQ(c->count(), 1);
  database(
      "vexa-stamp 99\nsubdomain /zerin/vorteltalk/a-1.0\nkey Path = /a\nsubdomain /zerin/vorteltalk/b-1.0\nkey Path = "
      "/b\n");
  EXPECT_FALSE(c->refresh(false));
  EXPECT_EQ(c->count(), 1);
}

// makeExecutablePath drops a last component that contains a dot, then the folder above it, and
// appends the basename and extension; a last component with no dot is taken as the folder itself.
// An empty extension gives ".bat" for a shell tool and ".exe" otherwise. An empty basename, an
// empty or relative path, or too few folders gives "".
TEST(PcdPathTest, ExecutablePathLiesInTheFolderOfThePayload) {
  struct Case {
    const char* configPath;
    const char* basename;
    const char* extension;
    bool shellTool;
    const char* expected;
  };
  const Case cases[] = {
      {"/suite/App/Support/config.xml", "app", "exe", false, "/suite/App/app.exe"},
      {"/suite/App", "app", "exe", false, "/suite/App/app.exe"},      // no file: the folder itself
      {"/suite.d/App", "app", "bin", false, "/suite.d/App/app.bin"},  // a dot in a folder is no file
      {"/suite.d/App/Support/config.xml", "app", "exe", false, "/suite.d/App/app.exe"},
      {"/suite/App/Support/config.xml", "tool", "", true, "/suite/App/tool.bat"},
      {"/suite/App/Support/config.xml", "tool", "", false, "/suite/App/tool.exe"},
      {"/suite/App/Support/config.xml", "", "exe", false, ""},
      {"", "app", "exe", false, ""},
      {"config.xml", "app", "exe", false, ""},
      {"/config.xml", "app", "exe", false, ""},
      {"/opt/config.xml", "app", "exe", false, ""},
  };
  for (const Case& c : cases) {
    VTConnectorAppInfo record;
    record.executableBasename = c.basename;
    record.executableExtension = c.extension;
    record.isShellTool = c.shellTool;
    EXPECT_EQ(str(QvObjects::makeExecutablePath(c.configPath, record)), c.expected) << c.configPath;
  }
}

TEST_F(ConnectorTest, OnlyHttpsAddressesOnTheTrustedDomainAreAccepted) {
  struct Case {
    const char* address;
    bool accepted;
  };
  const Case cases[] = {
      {"https://apps.zerin.example/run", true},
      {"https://APPS.Zerin.Example/run", true},
      {"https://apps.zerin.example", true},
      {"https://apps.zerin.example?x=1", true},
      {"https://user@apps.zerin.example:8443/x", true},
      {"https://zerin.example/run", false},  // the suffix alone is no host below it
      {"http://apps.zerin.example/run", false},
      {"HTTPS://apps.zerin.example/run", false},
      {"https://evil.example?.zerin.example", false},
      {"https://evil.example#.zerin.example", false},
      {"https://evil.example\\.zerin.example", false},
      {"https://evil.example/.zerin.example", false},
      {"https://apps.zerin.example.evil.example/", false},
      {"https://apps.zerin.example@evil.example/", false},
      {"https://evilzerin.example/", false},
      {"https://ev il.zerin.example/", false},
      {"https://", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(str(QvObjects::acceptTrustedUrl(c.address)), c.accepted ? c.address : "") << c.address;
  }
  EXPECT_EQ(str(QvObjects::acceptTrustedUrl(nullptr)), "");

  // The variable replaces the default suffix and does not add to it, so the default domain is
  // refused afterwards.
  world().set("ZERIN_TRUSTED_DOMAIN_SUFFIX", "other.test");
  EXPECT_EQ(str(QvObjects::acceptTrustedUrl("https://a.other.test/x")), "https://a.other.test/x");
  EXPECT_EQ(str(QvObjects::acceptTrustedUrl("https://aother.test/x")), "") << "the dot is part of the suffix";
  EXPECT_EQ(str(QvObjects::acceptTrustedUrl("https://apps.zerin.example/x")), "");
}

// A basename that is an accepted https address becomes the path itself. The refused address leaves
// evil-1.0 with nothing to start, so it is dropped, and a record with a Path of its own keeps that
// path.
TEST_F(PcdTest, AnHttpsBaseNameOnTheTrustedDomainIsThePath) {
  database(
      "subdomain /zerin/vorteltalk/web-1.0\nkey ExecutableBasename = https://apps.zerin.example/web\n"
      "subdomain /zerin/vorteltalk/evil-1.0\nkey ExecutableBasename = https://evil.example?.zerin.example\n"
      "subdomain /zerin/vorteltalk/own-1.0\nkey Path = /opt/own\n"
      "key ExecutableBasename = https://apps.zerin.example/own\n");
  auto c = connector();
  EXPECT_EQ(specifiers(*c), (std::vector<std::string>{"web-1.0", "own-1.0"}));
  EXPECT_EQ(str(c->path("web-1.0", nullptr)), "https://apps.zerin.example/web");
  EXPECT_EQ(str(c->path("own-1.0", nullptr)), "/opt/own") << "a path of its own stays";
}

}  // namespace
}  // namespace conntest
