#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using QvObjects::VortelTalkContext;
using Message = VortelTalk::Message;

constexpr const char* kOwn = "tqllauncher-7.0";

// Records the bodies of the messages it is handed.
class BodyRecorder : public VortelTalk::MsgHandler {
 public:
  explicit BodyRecorder(std::vector<std::string>* bodies) : bodies_(bodies) {}
  int handle(int, Message* m, QoString*) override {
    bodies_->push_back(m->body.c_str());
    return 0;
  }

 private:
  std::vector<std::string>* bodies_;
};

// The library started and ended in one process, again and again, as a
// program that makes its endpoint twice (or a test run of many cases) does.
class RestartTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    VortelTalkContext::setBackgroundThreadsEnabled(true);
    QvObjects::setCommandLineArgsForTesting(&noArguments_);
  }

  // How the library is started; each way has its own end.
  enum class Start {
    kEndpoint,  // an endpoint with auto-init; deleting it ends the library
    kInit,      // VortelTalk::init with the set-up at once, then term
    kInitAsync  // VortelTalk::init with the set-up on its thread, then term
  };

  static const char* nameOf(Start start) {
    switch (start) {
      case Start::kEndpoint: return "endpoint";
      case Start::kInit: return "init";
      case Start::kInitAsync: return "async init";
    }
    return "";
  }

  // Starts the library and makes the main endpoint, which records what it
  // is handed in bodies_.
  VortelTalk* start(Start how) {
    if (how != Start::kEndpoint) {
      EXPECT_TRUE(VortelTalk::init(kOwn, how == Start::kInit));
    }
    return new VortelTalk(kOwn, new BodyRecorder(&bodies_), true);
  }

  // The endpoint is the main one of a current context; a message it sends
  // to itself gets the next serial number of the process and reaches its
  // handler through the library's pump.
  void expectWorking(VortelTalk* endpoint, const std::string& label) {
    SCOPED_TRACE(label);
    VortelTalkContext* context = VortelTalk::currentContext();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(endpoint->getContext(), context);
    EXPECT_EQ(VortelTalk::getMain(), endpoint);
    EXPECT_STREQ(VortelTalk::getOwnSpecifier().c_str(), kOwn);
    Message m;
    m.target = kOwn;
    m.body = label.c_str();
    bodies_.clear();
    ASSERT_TRUE(endpoint->send(&m, false, 0, nullptr));
    if (lastSerial_ != 0) {
      EXPECT_EQ(m.serialNumber, lastSerial_ + 1) << "serial numbers go on through the process";
    }
    lastSerial_ = m.serialNumber;
    EXPECT_TRUE(VortelTalk::pump(1));
    EXPECT_EQ(bodies_, std::vector<std::string>{label});
    QvObjects::VortelTalkThread* thread = context->getThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(std::string(thread->getPingData("SETUPTIME").c_str()).rfind("thread=", 0), 0u)
        << "the set-up of this start is timed";
  }

  // Ends the library as it was started: the endpoint goes with it.
  static void end(Start how, VortelTalk* endpoint) {
    if (how == Start::kEndpoint) delete endpoint;
    else EXPECT_TRUE(VortelTalk::term());
    EXPECT_EQ(VortelTalk::currentContext(), nullptr);
  }

  const std::vector<std::string> noArguments_;
  std::vector<std::string> bodies_;
  uint32_t lastSerial_ = 0;
};

TEST_F(RestartTest, ASecondStartWorksAsTheFirst) {
  const Start ways[] = {Start::kEndpoint, Start::kInit, Start::kInitAsync};
  for (const Start first : ways) {
    for (const Start second : ways) {
      const std::string label = std::string(nameOf(first)) + " then " + nameOf(second);
      VortelTalk* endpoint = start(first);
      expectWorking(endpoint, label + ": first");
      end(first, endpoint);
      endpoint = start(second);
      expectWorking(endpoint, label + ": second");
      end(second, endpoint);
    }
  }
}

// Only a library that an endpoint started ends with its last endpoint: once
// term has ended such a library, one started by init outlives the endpoints
// that come and go.
TEST_F(RestartTest, TermForgetsThatAnEndpointStartedTheLibrary) {
  new VortelTalk(kOwn, nullptr, true);  // the library's; term deletes it
  ASSERT_TRUE(VortelTalk::term());
  ASSERT_TRUE(VortelTalk::init(kOwn, true));
  auto* main = new VortelTalk(kOwn, nullptr, true);
  QoString diagnostics;
  main->getDiagnostics(diagnostics, "");
  EXPECT_TRUE(diagnostics.contains(";(main);")) << diagnostics.c_str();
  delete main;
  EXPECT_NE(VortelTalk::currentContext(), nullptr);
  EXPECT_TRUE(VortelTalk::term());
}

// After the end, and before another start, every entry point answers as
// without a library, and an endpoint made meanwhile works on its own: it
// reaches itself through its mailslot, and what it would have to launch
// fails with the send's error.
TEST_F(RestartTest, AfterTheEndEveryCallAnswersAsWithoutALibrary) {
  const auto yes = [](bool b) { return std::string(b ? "true" : "false"); };
  const auto text = [](const QoString& s) { return std::string(s.c_str()); };
  struct Call {
    const char* name;
    std::function<std::string()> call;
    std::string expected;
  };
  const std::vector<Call> calls = {
      {"pump", [&] { return yes(VortelTalk::pump(3)); }, "false"},
      {"term", [&] { return yes(VortelTalk::term()); }, "false"},
      {"launch", [&] { return yes(VortelTalk::launch("tqleditor-7.0", "", false)); }, "false"},
      {"ping", [&] { return text(VortelTalk::ping("tqleditor-7.0", "STATUS", 1)); }, ""},
      {"launch parameters", [&] { return text(VortelTalk::getLaunchParams()); }, ""},
      {"own specifier", [&] { return text(VortelTalk::getOwnSpecifier()); }, ""},
      {"main", [&] { return yes(VortelTalk::getMain() != nullptr); }, "false"},
      {"find endpoint", [&] { return yes(VortelTalk::findEndpoint(kOwn) != nullptr); }, "false"},
      {"diagnostics",
       [&] {
         QoString report("left over");
         VortelTalk::getDiagnosticsReport(report, true);
         return text(report);
       },
       ""},
  };
  for (const Start way : {Start::kEndpoint, Start::kInit}) {
    SCOPED_TRACE(nameOf(way));
    end(way, start(way));
    for (const Call& c : calls) EXPECT_EQ(c.call(), c.expected) << c.name;

    VortelTalk alone(kOwn, new BodyRecorder(&bodies_));
    EXPECT_EQ(alone.getContext(), nullptr);
    Message toAbsent;
    toAbsent.target = "tqlabsent-1.0";
    toAbsent.body = "lost();";
    EXPECT_FALSE(alone.send(&toAbsent, true, 0, nullptr));
    EXPECT_FALSE(alone.hasOutgoing());
    Message toItself;
    toItself.target = kOwn;
    toItself.body = "again();";
    bodies_.clear();
    ASSERT_TRUE(alone.send(&toItself, false, 0, nullptr));
    EXPECT_TRUE(alone.processIncoming(-1, true));
    EXPECT_EQ(bodies_, std::vector<std::string>{"again();"});
  }
}

// A background set-up that nobody waited for still holds its finished
// thread when its context is taken away; the next start sets up anew and
// times itself from its own start, not from the first one's.
TEST_F(RestartTest, ASetUpNobodyWaitedForEndsWithItsContext) {
  ASSERT_TRUE(VortelTalk::init(kOwn, false));
  const double limit = QvObjects::getMonotonicMs() + 30000;
  while (QvObjects::isSetupRunning() && QvObjects::getMonotonicMs() < limit) QvObjects::sleepMs(5);
  ASSERT_FALSE(QvObjects::isSetupRunning());
  ASSERT_NE(QvObjects::setupContext(), nullptr);
  VortelTalk::setContext(nullptr);
  EXPECT_EQ(QvObjects::setupContext(), nullptr);

  vttest::advanceSeconds(10);
  ASSERT_TRUE(VortelTalk::init(kOwn, true));
  VortelTalkContext* context = QvObjects::setupContext();
  ASSERT_NE(context, nullptr);
  EXPECT_STREQ(context->getThread()->getPingData("SETUPTIME").c_str(), "thread=0ms, (synchronous setup)");
  vttest::advanceSeconds(0.02);
  EXPECT_EQ(VortelTalk::currentContext(), context);  // the first one to ask
  EXPECT_STREQ(context->getThread()->getPingData("SETUPTIME").c_str(), "thread=0ms, left=20ms");
}

// After term no connector can be installed any more: a library started again
// works without one, and what needs one fails with its result.
TEST_F(RestartTest, AStartAfterTermHasNoConnector) {
  end(Start::kInit, start(Start::kInit));
  VortelTalk* main = start(Start::kInit);
  expectWorking(main, "after term");
  EXPECT_EQ(QvObjects::getConnector(), nullptr);
  EXPECT_FALSE(VortelTalk::selectConnector("PCD"));
  EXPECT_EQ(VortelTalk::getAppCount(), 0);
  EXPECT_FALSE(VortelTalk::launch("tqleditor-7.0", "", false));
  Message toAbsent;
  toAbsent.target = "tqlabsent-1.0";
  EXPECT_FALSE(main->send(&toAbsent, true, 0, nullptr));
  EXPECT_FALSE(main->hasOutgoing());
  end(Start::kInit, main);
}

}  // namespace
