// The launcher's messaging in this process: its script component, what
// reaches its scripts, and the sends with nothing installed.
#include "launcher/messaging/launcher_messaging.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "launcher/launcher_test_support.h"
#include "launcher/messaging/launcher_component.h"
#include "platform/mailslot.h"
#include "scripting/engine.h"
#include "support/child_process.h"
#include "support/temp_world.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using Endpoint = QvObjects::VortelTalk;

std::string text(const RiRuru::String& s) { return s.toUtf8(); }

// Starts the process's real messaging in the current world.
void startRealMessaging() {
  setLauncherMessaging(makeLauncherMessaging());
  startMessaging();
}

// Stops the messaging and ends the library that its start started. The
// launcher's stop leaves the library running until the process exits (its
// context and background thread, the probe stream, the connector and the ids
// read from the registry), which a launcher that starts once never notices;
// a test process that starts it again in another world would otherwise keep
// the last world's ids and reach its mailslots. Then the library's
// process-wide state is put back as before its first start: after its end
// it takes no connector again, and its last connector refresh would be the
// last world's.
void stopRealMessaging() {
  stopMessaging();
  setLauncherMessaging(nullptr);
  Endpoint::unregisterScriptClasses();
  QvObjects::resetConnectorSlot();
  QvObjects::resetEntryPointState();
}

// The process's real messaging, started in a private world and ended with
// it.
class LauncherMessagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    launchertest::app();
    world.unset("ZERIN_CDB_DATA");
    world.unset("ZERIN_VEXA_DATA");
    startRealMessaging();
    ASSERT_NE(launcherEngine(), nullptr);
    ASSERT_NE(launcherEndpoint(), nullptr);
  }
  void TearDown() override {
    stopRealMessaging();
    EXPECT_EQ(Endpoint::currentContext(), nullptr) << "the library has ended";
  }

  // The script's result as text, or "error <code>".
  std::string run(const char* script) {
    RiRuru::Variant result;
    const int code = launcherEngine()->evaluate(RiRuru::String::fromUtf8(script), &result);
    return code == 0 ? text(result.toString()) : "error " + std::to_string(code);
  }

  // Pumps until the launcher's endpoint has nothing left to handle.
  void pumpAll() {
    for (int i = 0; i < 50; ++i) {
      pumpMessages();
      if (!launcherEndpoint()->hasIncoming()) {
        pumpMessages();
        return;
      }
      QvObjects::sleepMs(10);
    }
  }

  testsupport::TempWorld world;
};

TEST_F(LauncherMessagingTest, ScriptsReachTheComponentsThreeFunctions) {
  EXPECT_EQ(run("tester('x')"), "response('hello');");
  // No welcome widget yet: accepted, and nothing happens.
  ASSERT_EQ(LauncherContext::welcomeWidget(), nullptr);
  EXPECT_EQ(run("KVDUserEventNotify('SignedInEvent')"), "undefined");
  EXPECT_EQ(run("notification('snackInstalled')"), "undefined");
  EXPECT_EQ(run("typeof tester + typeof KVDUserEventNotify + typeof notification"), "functionfunctionfunction");
}

TEST(LauncherComponent, AMethodIdOutsideTheTableGives24) {
  auto* component = new VortelTalk::LauncherComponent();
  RiRuru::Variant result;
  EXPECT_EQ(component->call(static_cast<int32_t>(RiRuru::fourCC("zzzz")), RiRuru::Array{}, result), 24);
  EXPECT_TRUE(result.isUndefined());
  EXPECT_EQ(component->call(VortelTalk::LauncherComponent::kTester, RiRuru::Array{RiRuru::Variant(u"x")}, result), 0);
  EXPECT_EQ(text(result.toString()), "response('hello');");
  component->release();
}

TEST_F(LauncherMessagingTest, OnlySignedMessagesReachTheLaunchersScripts) {
  const std::string userId = QvObjects::getUserId().c_str();
  ASSERT_FALSE(userId.empty());
  const auto wireText = [](const char* body) {
    Endpoint::Message message;
    message.target = "tqllauncher-7.0";
    message.sender = "tqlorganizer-7.0";
    message.body = body;
    QoString wire;
    EXPECT_TRUE(message.toString(wire));
    return std::string(wire.c_str());
  };
  // The same text with its body changed after it was signed.
  std::string forged = wireText("reached = 'signed';");
  const size_t at = forged.find("'signed'");
  ASSERT_NE(at, std::string::npos);
  forged.replace(at, 8, "'forged'");
  ASSERT_TRUE(platform::mailslot::write(userId, "tqllauncher-7.0", forged.data(), forged.size()));
  pumpAll();
  EXPECT_EQ(run("typeof reached"), "undefined") << "a text whose digest does not match never runs";

  const std::string signedText = wireText("reached = 'signed';");
  ASSERT_TRUE(platform::mailslot::write(userId, "tqllauncher-7.0", signedText.data(), signedText.size()));
  pumpAll();
  EXPECT_EQ(run("reached"), "signed");
}

TEST_F(LauncherMessagingTest, NothingInstalledMeansARefusedSendAndNothingRunning) {
  // The probes find nobody, and the sends cannot start anybody.
  EXPECT_FALSE(isOrganizerRunning());
  EXPECT_FALSE(isEditorRunning());
  EXPECT_FALSE(isVideoEditorRunning());
  EXPECT_FALSE(isSyncAgentRunning());
  EXPECT_FALSE(sendToEditor(QStringLiteral("new_file('full');")));
  EXPECT_FALSE(sendToOrganizer(QStringLiteral("open('organizeTab');")));
  // A sync agent that does not run is sent nothing: nothing queued.
  restartSyncAgent();
  EXPECT_FALSE(launcherEndpoint()->hasOutgoing());
  EXPECT_TRUE(waitForOutgoingQueue()) << "an empty queue is done at once";
}

// Each start in a new world, after the last one was ended, takes that world's
// user id from its registry and opens the launcher's mailslot and probe
// stream in its runtime folder, where the world's applications look for them.
TEST(LauncherMessagingWorlds, EachStartTakesItsOwnWorldsIdsAndMailslots) {
  launchertest::app();
  for (const int round : {1, 2}) {
    SCOPED_TRACE("world " + std::to_string(round));
    testsupport::TempWorld world;
    world.unset("ZERIN_CDB_DATA");
    world.unset("ZERIN_VEXA_DATA");
    startRealMessaging();
    // No assertion returns before the end below: a library left running
    // would spoil the cases after this one.
    const std::string registryId = QvObjects::getOrCreateRegistryId(platform::registry::Hive::CurrentUser,
                                                                    QvObjects::kIdKeyPath, QvObjects::kUserIdValue)
                                       .c_str();
    EXPECT_FALSE(registryId.empty());
    EXPECT_EQ(std::string(QvObjects::getUserId().c_str()), registryId);
    EXPECT_FALSE(platform::mailslot::isNameFree(registryId, launcherSpecifier())) << "the endpoint's mailslot";
    EXPECT_FALSE(platform::mailslot::isNameFree(registryId, launcherSpecifier() + "#ping")) << "the probe stream";
    stopRealMessaging();
  }
}

// Suite applications started by the test, each ready once it has recorded
// its start.
class RunningSuiteTest : public LauncherMessagingTest {
 protected:
  void SetUp() override {
    world.set("ZERIN_SUITEAPP_RECORD", world.path("suite.log"));
    world.set("ZERIN_SUITEAPP_LIFETIME", "100");
    LauncherMessagingTest::SetUp();
  }

  void startApp(const std::string& specifier) {
    const size_t before = launchertest::waitForLines(record(), 0).size();
    apps.push_back(std::make_unique<testsupport::ChildProcess>());
    ASSERT_TRUE(apps.back()->start({std::string(ZERIN_BINARY_DIR) + "/bin/zerin-suiteapp", "-specifier", specifier}));
    ASSERT_GT(launchertest::waitForLines(record(), before + 1).size(), before);
  }

  // Pumps (replies come back, queued messages go out) until the record has
  // `count` lines, or a generous time has passed.
  std::vector<std::string> recordAfterPumping(size_t count) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
      pumpMessages();
      lines = launchertest::waitForLines(record(), 0);
      if (lines.size() >= count) break;
      QvObjects::sleepMs(10);
    }
    return lines;
  }

  std::string record() const { return world.path("suite.log"); }
  std::vector<std::unique_ptr<testsupport::ChildProcess>> apps;
};

TEST_F(RunningSuiteTest, ScriptedSendsAndTheSyncNoticeReachTheRunningApplications) {
  startApp("kinetraquillory-7.0");
  startApp("tqleditor-7.0");
  startApp("quillorysyncagent-1.0-en_us");
  ASSERT_TRUE(isVideoEditorRunning());
  ASSERT_TRUE(isEditorRunning());
  ASSERT_TRUE(isSyncAgentRunning());
  EXPECT_FALSE(isOrganizerRunning());

  sendScriptToVideoEditor(QStringLiteral("KVDUserEventNotify('SignedInEvent');"));
  auto lines = recordAfterPumping(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "KVDUserEventNotify('SignedInEvent')");
  notifySnackInstalled();
  lines = recordAfterPumping(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4], "notification('snackInstalled')");
  restartSyncAgent();
  lines = recordAfterPumping(6);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], "Organizer_Trigger_Sync RESTART");
}

TEST_F(RunningSuiteTest, ARunningEditorGetsADirectSendAtOnce) {
  startApp("tqleditor-7.0");
  EXPECT_TRUE(sendToEditor(QStringLiteral("var a = new Array ('/p/a.jpg');new_file('full',a);")));
  EXPECT_FALSE(launcherEndpoint()->hasOutgoing()) << "written straight into its mailslot";
  EXPECT_TRUE(waitForOutgoingQueue());
  const auto lines = recordAfterPumping(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "new_file('full', ['/p/a.jpg'])");
}

// A messaging whose stop fails.
class FailingStop : public LauncherMessaging {
 public:
  void stopMessaging() override { throw std::runtime_error("endpoint would not go"); }
};

TEST(LauncherMessagingStop, DropsWhatItThrowsAndSaysSo) {
  launchertest::app();
  setLauncherMessaging(std::make_unique<FailingStop>());
  launchertest::DebugOutput debug;
  EXPECT_NO_THROW(stopMessaging());
  setLauncherMessaging(nullptr);
  const QStringList said = launchertest::DebugOutput::lines();
  EXPECT_TRUE(said.join('\n').contains(QStringLiteral("endpoint would not go"))) << said.join('\n').toStdString();
}

}  // namespace
