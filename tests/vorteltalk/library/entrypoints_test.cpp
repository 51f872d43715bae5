#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_config_db.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::InterAppStream;
using QvObjects::QoString;
using QvObjects::VortelTalk;
using QvObjects::VortelTalkContext;
using QvObjects::VortelTalkThread;
using QvObjects::VortelTalkData::MessageGlobals;

// A library started as the launcher starts it: a context with its
// background thread (which keeps the launch keys) and the main endpoint.
class EntryPointTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    VortelTalkContext::setBackgroundThreadsEnabled(true);
    // The connector launches only the applications listed here; other targets, such as
    // tqlnobody-1.0, are not started.
    connector_ = installConnector();
    connector_->apps = {{"tqleditor-7.0", "/opt/zerin/tqleditor", 0}, {"tqlvideo-7.0", "/opt/zerin/tqlvideo", 0}};
    ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
    context_ = makeContext();
    own_ = new VortelTalk("tqllauncher-7.0");
    context_->setMain(own_);
    // Running once its "#thread" endpoint is open.
    const double limit = QvObjects::getMonotonicMs() + 30000;
    while (thread()->getEndpointName().isEmpty() && QvObjects::getMonotonicMs() < limit) QvObjects::sleepMs(5);
  }

  VortelTalkThread* thread() { return context_->getThread(); }

  vttest::FakeConnector* connector_ = nullptr;
  VortelTalkContext* context_ = nullptr;
  VortelTalk* own_ = nullptr;
};

// For a known target, the connector receives -specifier with the lower-cased target, then
// -nostartupscreen, then the parameters. The same text is kept under LAUNCHPARAMS: plus the target
// without its instance. The background flag becomes a window that is not normal.
TEST_F(EntryPointTest, LaunchBuildsTheCommandLineFromWholeArguments) {
  struct Case {
    std::string target;
    std::string params;
    bool background;
    bool launched;       // the connector was asked
    std::string passed;  // the command line it was given
    std::string key;     // "" for no key kept
    std::string keyValue;
  };
  const std::string specifier = "-specifier tqleditor-7.0 -nostartupscreen";
  // The whole argument -noparams or -noparam sends an empty command line but keeps the key with
  // that argument appended. Inside a quoted file name the word does not count. Quotes are dropped
  // around an argument without spaces and kept around one with spaces. A #grp suffix is dropped,
  // and an instance name adds -instance 2. Unknown targets, the launcher itself, invalid names and
  // 256 or more characters launch nothing.
  const std::vector<Case> cases = {
      {"tqleditor-7.0", "", false, true, specifier, "LAUNCHPARAMS:tqleditor-7.0", specifier},
      {"tqleditor-7.0", "-noparams", false, true, "", "LAUNCHPARAMS:tqleditor-7.0", specifier + " -noparams"},
      {"tqleditor-7.0", "-noparam", true, true, "", "LAUNCHPARAMS:tqleditor-7.0", specifier + " -noparam"},
      {"tqleditor-7.0", "\"holiday-noparams.jpg\"", false, true, specifier + " holiday-noparams.jpg",
       "LAUNCHPARAMS:tqleditor-7.0", specifier + " holiday-noparams.jpg"},
      {"tqleditor-7.0", "\"a b.jpg\" -x", false, true, specifier + " \"a b.jpg\" -x", "LAUNCHPARAMS:tqleditor-7.0",
       specifier + " \"a b.jpg\" -x"},
      {"tqleditor-7.0#grp", "", false, true, specifier, "LAUNCHPARAMS:tqleditor-7.0", specifier},
      {"TQLEditor_2-7.0", "x", false, true, "-specifier tqleditor_2-7.0 -nostartupscreen -instance 2 x",
       "LAUNCHPARAMS:tqleditor-7.0", "-specifier tqleditor_2-7.0 -nostartupscreen -instance 2 x"},
      {"tqlnobody-1.0", "", false, false, "", "", ""},
      {"tqllauncher-7.0", "", false, false, "", "", ""},
      {"not a specifier", "", false, false, "", "", ""},
      {std::string(256, 'a'), "", false, false, "", "", ""},
      {std::string(257, 'a'), "", false, false, "", "", ""},
  };
  for (const Case& c : cases) {
    connector_->launches.clear();
    EXPECT_EQ(VortelTalk::launch(c.target.c_str(), c.params.c_str(), c.background), c.launched) << c.target;
    ASSERT_EQ(connector_->launches.size(), c.launched ? 1u : 0u) << c.target;
    if (c.launched) {
      EXPECT_EQ(connector_->launches[0].params, c.passed) << c.target;
      EXPECT_EQ(connector_->launches[0].normalWindow, !c.background) << c.target;
      EXPECT_STREQ(thread()->getPingData(c.key.c_str()).c_str(), c.keyValue.c_str()) << c.target;
      // Clears the key so that the next case starts without it.
      thread()->setPingData(c.key.c_str(), "");
    }
  }
}

// Parameters of up to 65536 characters pass through unchanged. One character more, or null, is
// refused without asking the connector.
TEST_F(EntryPointTest, LaunchParameterLimits) {
  const std::string most(65536, 'p');
  EXPECT_TRUE(VortelTalk::launch("tqleditor-7.0", most.c_str(), false));
  ASSERT_EQ(connector_->launches.size(), 1u);
  EXPECT_EQ(connector_->launches[0].params, "-specifier tqleditor-7.0 -nostartupscreen " + most);
  EXPECT_FALSE(VortelTalk::launch("tqleditor-7.0", (most + "p").c_str(), false));
  EXPECT_FALSE(VortelTalk::launch("tqleditor-7.0", nullptr, false));
  EXPECT_EQ(connector_->launches.size(), 1u);
}

// The key is kept with a 300-second timeout. It is still there after 299 s and gone once
// expirePingData runs at 300 s. When the connector reports a failed launch, launch returns false
// even though the connector was asked.
TEST_F(EntryPointTest, TheLaunchKeyLivesFiveMinutesUnlessTheLaunchFails) {
  ASSERT_TRUE(VortelTalk::launch("tqleditor-7.0", "", false));
  QoString tree;
  thread()->getDiagnostics(tree, "");
  EXPECT_TRUE(tree.contains("/thread/ping/LAUNCHPARAMS:tqleditor-7.0/timeout;0;Timeout;in 300secs at "));
  vttest::advanceSeconds(299);
  thread()->expirePingData();
  EXPECT_FALSE(thread()->getPingData("LAUNCHPARAMS:tqleditor-7.0").isEmpty());
  vttest::advanceSeconds(1);
  thread()->expirePingData();
  EXPECT_TRUE(thread()->getPingData("LAUNCHPARAMS:tqleditor-7.0").isEmpty());

  connector_->launchSucceeds = false;
  EXPECT_FALSE(VortelTalk::launch("tqleditor-7.0", "", false));
  EXPECT_EQ(connector_->launches.size(), 2u);
  EXPECT_TRUE(thread()->getPingData("LAUNCHPARAMS:tqleditor-7.0").isEmpty()) << "a failed launch leaves no key";
}

// An open stream named after the target with #thread counts as the target running. launch then
// returns true without asking the connector.
TEST_F(EntryPointTest, ARunningTargetIsNotStartedAgain) {
  InterAppStream editorThread("tqleditor-7.0#thread");
  ASSERT_TRUE(editorThread.isOpen());
  EXPECT_TRUE(VortelTalk::launch("tqleditor-7.0", "-noparams", false));
  EXPECT_TRUE(connector_->launches.empty());
  EXPECT_TRUE(thread()->getPingData("LAUNCHPARAMS:tqleditor-7.0").isEmpty()) << "no key for a running target";
}

// launch returns false while the context has no main endpoint and works again once the endpoint is
// set back.
TEST_F(EntryPointTest, LaunchNeedsAMainEndpointAndAConnector) {
  context_->setMain(nullptr);
  EXPECT_FALSE(VortelTalk::launch("tqleditor-7.0", "", false));
  context_->setMain(own_);
  EXPECT_TRUE(VortelTalk::launch("tqleditor-7.0", "", false));
  EXPECT_EQ(connector_->launches.size(), 1u);
}

// ZERIN_VT_NO_COMMAND_LINE_SPECIFIER names one product that is launched with an empty command
// line. Its key still holds the full text, and other products get the usual command line.
TEST_F(EntryPointTest, OneProductStartsWithoutACommandLineWhenSet) {
  world().set("ZERIN_VT_NO_COMMAND_LINE_SPECIFIER", "tqlvideo-7.0");
  ASSERT_TRUE(VortelTalk::launch("tqlvideo-7.0", "-x", false));
  ASSERT_TRUE(VortelTalk::launch("tqleditor-7.0", "-x", false));
  ASSERT_EQ(connector_->launches.size(), 2u);
  EXPECT_EQ(connector_->launches[0].params, "");
  EXPECT_EQ(connector_->launches[1].params, "-specifier tqleditor-7.0 -nostartupscreen -x");
  EXPECT_STREQ(thread()->getPingData("LAUNCHPARAMS:tqlvideo-7.0").c_str(),
               "-specifier tqlvideo-7.0 -nostartupscreen -x");
}

// A pump refreshes the connector only when 60 s have passed since the last refresh. At 59 s
// nothing happens, at 60 s it refreshes, and an immediate further pump does not. After pumping,
// the thread's STATUS key reads IDLE.
TEST_F(EntryPointTest, ThePumpRefreshesTheConnectorEveryMinute) {
  VortelTalk::pump(3);
  EXPECT_EQ(connector_->refreshes, 1) << "the first pump refreshes";
  vttest::advanceSeconds(59);
  VortelTalk::pump(3);
  EXPECT_EQ(connector_->refreshes, 1);
  vttest::advanceSeconds(1);
  VortelTalk::pump(3);
  EXPECT_EQ(connector_->refreshes, 2);
  VortelTalk::pump(3);
  EXPECT_EQ(connector_->refreshes, 2);
  EXPECT_STREQ(thread()->getPingData("STATUS").c_str(), "IDLE");
}

// The raw form has one line per node: path, a number, label, value, each ended by a semicolon. The
// readable form starts with a title and its underline and indents each level by one more tab. Key
// handlers sit four tabs deep.
TEST_F(EntryPointTest, DiagnosticsReport) {
  QoString raw;
  VortelTalk::getDiagnosticsReport(raw, false);
  EXPECT_TRUE(
      raw.startsWith("/tqllauncher-7.0/context;1;Info;;\n/tqllauncher-7.0/context/name;0;Name;tqllauncher-7.0;\n"));
  EXPECT_TRUE(raw.contains("\n/tqllauncher-7.0/thread;1;Thread;tqllauncher-7.0#thread;\n"));
  EXPECT_TRUE(raw.contains("\n/tqllauncher-7.0/thread/avgpump;0;Avg. pump interval;"));
  EXPECT_TRUE(
      raw.contains("\n/tqllauncher-7.0/instances;1;Instances;1;\n"
                   "/tqllauncher-7.0/instances/tqllauncher-7.0;1;tqllauncher-7.0;(main);\n"));
  QoString report;
  VortelTalk::getDiagnosticsReport(report, true);
  EXPECT_TRUE(
      report.startsWith("VortelTalk Diagnostics\n----------------------\n\n\tInfo: \n\t\tName = tqllauncher-7.0\n"));
  EXPECT_TRUE(report.contains("\n\n\tThread: tqllauncher-7.0#thread\n\t\tAvg. pump interval = "));
  EXPECT_TRUE(report.contains("\n\n\tInstances: 1\n"));
  EXPECT_TRUE(report.contains("\n\t\t\t\tHandler = undefined\n")) << "a key's handler, four levels down";
  EXPECT_TRUE(report.contains("\t\t\t\tHandler = installed\n"));
  const std::string text = report.c_str();
  // The report ends with the 22-dash underline plus a newline, 23 characters in all.
  EXPECT_EQ(text.substr(text.size() - 23), "----------------------\n");

  // With no current context, the report is emptied even when it held text before.
  QvObjects::setCurrentContext(nullptr);
  report = "old";
  VortelTalk::getDiagnosticsReport(report, true);
  EXPECT_TRUE(report.isEmpty());
}

// Selection by name makes the real database connectors, over the stand-in
// libraries. For the own application the product configuration wants
// messages signed but not checked, the configuration database the other way
// round, so the digest switches show which one was selected.
class SelectConnectorTest : public EntryPointTest {
 protected:
  void SetUp() override {
    EntryPointTest::SetUp();
    world().set("ZERIN_LIBRARY_DIR", CONFIGDB_LIBRARY_DIR);
    productDatabase(10);
    testsupport::FakeConfigDb(world()).configurationDatabase(
        "entity launcher\n"
        "property /zerin/vorteltalk/tqllauncher-7.0::Path = /opt/zerin/launcher\n"
        "property /zerin/vorteltalk/tqllauncher-7.0::MessageDigest = false\n");
  }

  // The product-configuration database with its change stamp.
  void productDatabase(int stamp) {
    testsupport::FakeConfigDb(world()).productDatabase("vexa-stamp " + std::to_string(stamp) +
                                                       "\n"
                                                       "subdomain /zerin/vorteltalk/tqllauncher-7.0\n"
                                                       "key Path = /opt/zerin/launcher\n"
                                                       "key MessageAuthentication = false\n");
  }
};

// refresh keeps the installed connector and clears its cache once. removeAll returns the
// connector's own result, and each call counts as a removal whether it succeeds or not, so there
// are 2 after two calls.
TEST_F(SelectConnectorTest, SelectionByName) {
  EXPECT_TRUE(VortelTalk::selectConnector("refresh"));
  EXPECT_EQ(QvObjects::getConnector().get(), connector_) << "a refresh keeps the connector";
  EXPECT_EQ(connector_->cacheClears, 1);
  EXPECT_TRUE(VortelTalk::selectConnector("removeAll"));
  connector_->removeAllResult = false;
  EXPECT_FALSE(VortelTalk::selectConnector("removeAll")) << "the connector's own answer";
  EXPECT_EQ(connector_->removals, 2);

  EXPECT_FALSE(VortelTalk::selectConnector("XYZ"));
  EXPECT_FALSE(VortelTalk::selectConnector("pcd")) << "names are exact";
  EXPECT_EQ(QvObjects::getConnector().get(), connector_);

  // "" and "default" mean "PCD"; the digest switches follow the new one.
  EXPECT_TRUE(VortelTalk::selectConnector(""));
  const QvObjects::ConnectorRef pcd = QvObjects::getConnector();
  ASSERT_NE(pcd, nullptr);
  EXPECT_STREQ(pcd->name().c_str(), "PCD");
  EXPECT_FALSE(MessageGlobals::verifyEnabled());
  EXPECT_TRUE(MessageGlobals::signEnabled());
  EXPECT_TRUE(VortelTalk::selectConnector("default"));
  EXPECT_EQ(QvObjects::getConnector(), pcd) << "the current kind again changes nothing";

  // Switching to the other kind installs it and turns the digest switches the other way round.
  EXPECT_TRUE(VortelTalk::selectConnector("CDB"));
  EXPECT_STREQ(QvObjects::getConnector()->name().c_str(), "CDB");
  EXPECT_TRUE(MessageGlobals::verifyEnabled());
  EXPECT_FALSE(MessageGlobals::signEnabled());

  // A kind whose database cannot be read is not selected.
  testsupport::FakeConfigDb(world()).removeProductDatabase();
  EXPECT_FALSE(VortelTalk::selectConnector("PCD"));
  EXPECT_STREQ(QvObjects::getConnector()->name().c_str(), "CDB");
}

// A forced cache update is answered by one refresh of the installed connector and returns true.
TEST_F(SelectConnectorTest, TheCacheUpdateAnswersWithTheRefresh) {
  const int before = connector_->refreshes;
  EXPECT_TRUE(VortelTalk::updateConnectorCache(true));
  EXPECT_EQ(connector_->refreshes, before + 1);
}

// With no connector, the app count is 0, and specifier and display-name queries return empty
// strings.
TEST_F(SelectConnectorTest, WithoutAConnector) {
  QvObjects::setConnector(nullptr);
  EXPECT_FALSE(VortelTalk::selectConnector("refresh"));
  EXPECT_FALSE(VortelTalk::selectConnector("removeAll"));
  EXPECT_EQ(VortelTalk::getAppCount(), 0);
  EXPECT_TRUE(VortelTalk::getAppSpecifier(0).isEmpty());
  EXPECT_TRUE(VortelTalk::getDisplayName("tqleditor", "7.0", "").isEmpty());
  // The cache update selects the default connector first; its database has
  // not changed since it was read, so nothing reloads.
  EXPECT_FALSE(VortelTalk::updateConnectorCache(false));
  const QvObjects::ConnectorRef selected = QvObjects::getConnector();
  ASSERT_NE(selected, nullptr);
  EXPECT_STREQ(selected->name().c_str(), "PCD");
  // Raising the stamp from 10 to 11 is what counts as a change; the reload keeps the same
  // connector object.
  productDatabase(11);
  EXPECT_TRUE(VortelTalk::updateConnectorCache(false)) << "a changed database reloads";
  EXPECT_EQ(QvObjects::getConnector(), selected);
}

// After termConnector, neither selection nor the cache update puts a connector in place.
TEST_F(SelectConnectorTest, NothingIsInstalledAfterTheLibraryEnded) {
  QvObjects::termConnector();
  EXPECT_FALSE(VortelTalk::selectConnector("PCD"));
  EXPECT_EQ(QvObjects::getConnector(), nullptr);
  EXPECT_FALSE(VortelTalk::updateConnectorCache(false));
}

// getDisplayName hands product, version and locale to the connector, which the fake joins with a
// bar. bringToFront reaches the connector only while a current context exists.
TEST_F(EntryPointTest, WindowPassThroughs) {
  EXPECT_STREQ(VortelTalk::getDisplayName("tqleditor", "7.0", "en_us").c_str(), "tqleditor|7.0|en_us");
  VortelTalk::bringToFront("tqleditor-7.0");
  EXPECT_EQ(connector_->fronted, std::vector<std::string>{"tqleditor-7.0"});
  QvObjects::setCurrentContext(nullptr);
  VortelTalk::bringToFront("tqleditor-7.0");
  EXPECT_EQ(connector_->fronted.size(), 1u) << "nothing without a context";
}

// The library's own start and end, run once per process.
class InitTest : public vttest::VtTest {};

// init makes the context and a process stream named after the specifier with #ping. A second init
// is refused but still counted, bringing initialisationCount to 2. The first term removes the
// context and lowers the count to 1; a second term returns false, and setConnector is refused
// after the end.
TEST_F(InitTest, StartStepsRunOnceUntilTheEnd) {
  const std::vector<std::string> none;
  QvObjects::setCommandLineArgsForTesting(&none);
  ASSERT_TRUE(VortelTalk::init("tqllauncher-7.0", true));
  ASSERT_NE(VortelTalk::currentContext(), nullptr);
  QvObjects::lockProcessStream();
  InterAppStream* stream = QvObjects::getProcessStream();
  QvObjects::unlockProcessStream();
  ASSERT_NE(stream, nullptr);
  EXPECT_STREQ(stream->getName().c_str(), "tqllauncher-7.0#ping");
  EXPECT_STREQ(VortelTalk::getOwnSpecifier().c_str(), "");  // no main endpoint, no thread

  EXPECT_FALSE(VortelTalk::init("tqlother-1.0", true)) << "a context exists";
  QvObjects::lockProcessStream();
  EXPECT_EQ(QvObjects::getProcessStream(), stream) << "the stream stays";
  QvObjects::unlockProcessStream();
  EXPECT_EQ(QvObjects::initialisationCount(), 2);

  EXPECT_TRUE(VortelTalk::term());
  EXPECT_EQ(VortelTalk::currentContext(), nullptr);
  EXPECT_EQ(QvObjects::initialisationCount(), 1);
  EXPECT_FALSE(VortelTalk::term());
  EXPECT_FALSE(QvObjects::setConnector(new vttest::FakeConnector)) << "no connector after the end";
}

// An empty specifier fails init and leaves no context. Because the set-up runs once, a valid init
// afterwards fails too. pump, getLaunchParams and ping then answer false or empty.
TEST_F(InitTest, AnInvalidOwnSpecifierLeavesNoContext) {
  EXPECT_FALSE(VortelTalk::init("", true));
  EXPECT_EQ(VortelTalk::currentContext(), nullptr);
  EXPECT_FALSE(VortelTalk::init("tqllauncher-7.0", true)) << "the set-up ran once";
  EXPECT_EQ(VortelTalk::currentContext(), nullptr);
  EXPECT_FALSE(VortelTalk::pump(3));
  EXPECT_TRUE(VortelTalk::getLaunchParams().isEmpty());
  EXPECT_TRUE(VortelTalk::ping("tqleditor-7.0", "STATUS", 1).isEmpty());
}

}  // namespace
