#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/process_handle.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/system/launch.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using vttest::ResultCollector;

using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::VortelTalk::Message;

// The installed-applications registry of the test: it starts applications
// the way the real one does, through the platform's launcher.
class StartingConnector : public vttest::FakeConnector {
 public:
  bool launch(const char* specifier, const char* params, bool normalWindow, QvObjects::VortelTalkContext* c) override {
    FakeConnector::launch(specifier, params, normalWindow, c);
    uint32_t pid = 0;
    const bool started = QvObjects::launchApplication(path(specifier, "").c_str(), *params != '\0' ? params : nullptr,
                                                      !normalWindow, &pid);
    setProcessId(specifier, pid);
    return started;
  }
};

// This process is the launcher; the stand-in suite application is the editor.
class SuiteAppTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    // Both processes find their ids in the one per-user registry.
    QvObjects::clearSuppliedPlatformIds();
    QvObjects::setClockForTesting(nullptr);
    QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(true);
    world().set("ZERIN_SUITEAPP_RECORD", world().path("record.txt"));
    world().set("ZERIN_SUITEAPP_LIFETIME", "120");
    connector_ = new StartingConnector;
    connector_->apps = {{"tqleditor-7.0", ZERIN_SUITEAPP, 0}};
    QvObjects::setConnector(connector_);
    ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
    context_ = makeContext();
    own_ = new VortelTalk("tqllauncher-7.0");
    context_->setMain(own_);
  }

  void TearDown() override {
    // The connector started it as this process's child: it is ended only
    // while it is still an uncollected child, whose number no other process
    // can have.
    const testsupport::ProcessHandle editor(static_cast<pid_t>(connector_->processId("tqleditor-7.0")));
    if (editor.isUncollectedChild()) {
      editor.signal(SIGKILL);
      editor.collect();
    }
    VtTest::TearDown();
  }

  // Asks until the editor's background thread answers.
  std::string waitForStatus() {
    const double limit = QvObjects::getMonotonicMs() + 60000;
    std::string status;
    while (QvObjects::getMonotonicMs() < limit) {
      status = VortelTalk::ping("tqleditor-7.0", "STATUS", 2).c_str();
      if (status == "IDLE" || status == "PUMPING" || status == "BUSY") break;
      QvObjects::sleepMs(50);
    }
    return status;
  }

  // Sends a script and pumps until its result comes back.
  std::string sendAndWait(const char* body) {
    std::vector<std::string> results;
    Message m;
    m.target = "tqleditor-7.0";
    m.body = body;
    m.responseRequest = "Result";
    m.serialNumber = context_->nextSerialNumber();
    own_->addHandler(new ResultCollector(static_cast<int>(m.serialNumber), &results));
    EXPECT_TRUE(own_->send(&m, true, 0, nullptr));
    const double limit = QvObjects::getMonotonicMs() + 30000;
    while (results.empty() && QvObjects::getMonotonicMs() < limit) {
      VortelTalk::pump(3);
      QvObjects::sleepMs(20);
    }
    return results.empty() ? std::string() : results[0];
  }

  StartingConnector* connector_ = nullptr;
  QvObjects::VortelTalkContext* context_ = nullptr;
  VortelTalk* own_ = nullptr;
};

TEST_F(SuiteAppTest, LaunchProbeAndMessageAnotherApplication) {
  ASSERT_TRUE(VortelTalk::launch("tqleditor-7.0", "\"a file.jpg\" -x", false));
  ASSERT_EQ(connector_->launches.size(), 1u);
  const uint32_t pid = connector_->processId("tqleditor-7.0");
  ASSERT_NE(pid, 0u);
  EXPECT_STREQ(context_->getThread()->getPingData("LAUNCHPARAMS:tqleditor-7.0").c_str(),
               "-specifier tqleditor-7.0 -nostartupscreen \"a file.jpg\" -x");

  const std::string status = waitForStatus();
  EXPECT_TRUE(status == "IDLE" || status == "PUMPING") << status;
  EXPECT_STREQ(VortelTalk::ping("tqleditor-7.0", "LAUNCHPARAMS", 10).c_str(),
               "-specifier tqleditor-7.0 -nostartupscreen a file.jpg -x");
  EXPECT_STREQ(VortelTalk::ping("tqleditor-7.0", "LAUNCHED", 10).c_str(), "LAUNCHED");
  EXPECT_TRUE(VortelTalk::ping("tqleditor-7.0", "SETUPTIME", 10).startsWith("thread="));
  EXPECT_TRUE(VortelTalk::Specifier("tqleditor-7.0", false).isRunning());

  // Running now: a second launch starts nothing.
  EXPECT_TRUE(VortelTalk::launch("tqleditor-7.0", "", false));
  EXPECT_EQ(connector_->launches.size(), 1u);

  // The body runs as a script: the calls arrive with their arguments, each
  // on a line of its own however many lines its texts have.
  EXPECT_EQ(sendAndWait("var a = new Array ('/p/O\\'Brien \\\\ x.jpg','b\\nc');\nnew_file('full',a);"), "recorded");
  // A body that fails is recorded as such (it asks for no reply).
  Message failing;
  failing.target = "tqleditor-7.0";
  failing.body = "no_such_function();";
  EXPECT_TRUE(own_->send(&failing, true, 0, nullptr));
  // A notice of its own type is no script: recorded as type and body.
  Message notice;
  notice.target = "tqleditor-7.0";
  notice.type = "Organizer_Trigger_Sync";
  notice.body = "RESTART";
  EXPECT_TRUE(own_->send(&notice, true, 0, nullptr));
  EXPECT_EQ(sendAndWait("KVDUserEventNotify('SignedInEvent'); notification(3, true);"), "recorded");
  std::ifstream record(world().path("record.txt"));
  const std::string recorded((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  EXPECT_EQ(recorded, "started tqleditor-7.0 " + std::to_string(pid) +
                          "\n"
                          "new_file('full', ['/p/O\\'Brien \\\\ x.jpg', 'b\\nc'])\n"
                          "error 1: ReferenceError: no_such_function is not defined\n"
                          "Organizer_Trigger_Sync RESTART\n"
                          "KVDUserEventNotify('SignedInEvent')\n"
                          "notification(3, true)\n");

  EXPECT_EQ(sendAndWait("quit();"), "recorded");
  EXPECT_EQ(platform::process::waitForExit(static_cast<pid_t>(pid), 30000), 0);
}

}  // namespace
