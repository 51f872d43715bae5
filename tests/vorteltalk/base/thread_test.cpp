/*
 * Tests of the VortelTalk background thread and of logging with the real clock, and of the
 * thread's busy estimate on the injected clock. The BackgroundThreadTest fixture opens the
 * launcher's ping stream, makes a context with a main VortelTalk and waits for the thread's
 * "#thread" endpoint; tests then send probes through VortelTalk::ping, the process stream or raw
 * mailslot writes, and check the answers and the thread's key store. BusyEstimateTest makes a
 * VortelTalkThread that is never started and moves vttest::clockMs() by hand to drive the pause
 * average and the BUSY status.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "support/runtime_folder.h"
#include "vorteltalk/endpoint/message_queue.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::InterAppStream;
using QvObjects::QoString;
using QvObjects::VortelTalk;
using QvObjects::VortelTalkContext;
using QvObjects::VortelTalkThread;
using Message = QvObjects::VortelTalk::Message;

// The background thread with the real clock: it answers key probes on its
// "#thread" endpoint and moves datagrams into the incoming queues.
class BackgroundThreadTest : public vttest::VtTest {
 protected:
  // The clock and background threads are set before the context is made, and the ping stream is
  // opened before it; the wait gives up after 30 s without failing, so tests that need the
  // endpoint check its name themselves.
  void SetUp() override {
    VtTest::SetUp();
    QvObjects::setClockForTesting(nullptr);
    VortelTalkContext::setBackgroundThreadsEnabled(true);
    ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
    context_ = makeContext("tqllauncher-7.0");
    // own_ is the main endpoint; FWDLOGS handlers are later looked up on it with findHandler.
    own_ = new VortelTalk("tqllauncher-7.0");
    context_->setMain(own_);
    // Running once its "#thread" endpoint is open.
    const double limit = QvObjects::getMonotonicMs() + 30000;
    while (context_->getThread()->getEndpointName().isEmpty() && QvObjects::getMonotonicMs() < limit) {
      QvObjects::sleepMs(5);
    }
  }

  // A probe for a key from this process's own probe stream, signed.
  static QoString signedProbe(const char* key, uint32_t serial) {
    // Built as a Message and written by toString, unlike the hand-written text in
    // UnsignedProbesAreNotAnswered; its sender is the process stream's name.
    Message m;
    m.target = "tqllauncher-7.0#thread";
    m.sender = processStream()->getName();
    m.type = "ping";
    m.serialNumber = serial;
    m.timeout = 10;
    m.setHeader("ECHO_REQUEST", key);
    QoString text;
    EXPECT_TRUE(m.toString(text));
    return text;
  }

  // Writes the probes to the thread, then a "STATUS" probe that is always
  // answered, and collects what comes back until that one's answer: the
  // thread takes its datagrams in order, so the answer to any probe before
  // it would come first. Each answer as "<serial> <value>".
  static std::vector<std::string> answersBeforeAnAnsweredProbe(const std::vector<QoString>& probes) {
    // Serial 999 marks the final STATUS probe; the other probes use small serials, so the first
    // message with 999 ends collection.
    constexpr uint32_t kLast = 999;
    InterAppStream* stream = processStream();
    for (const QoString& probe : probes) EXPECT_TRUE(stream->write("tqllauncher-7.0#thread", probe));
    EXPECT_TRUE(stream->write("tqllauncher-7.0#thread", signedProbe("STATUS", kLast)));
    std::vector<std::string> answers;
    const double limit = QvObjects::getMonotonicMs() + 60000;
    while (QvObjects::getMonotonicMs() < limit) {
      if (!stream->waitForMessage(100)) continue;
      // Each message before the 999 answer is an answer to an earlier probe, recorded as its
      // serial and its ECHO_REQUEST value.
      for (const auto& m : vttest::readAllMessages(*stream)) {
        if (m->serialNumber == kLast) return answers;
        answers.push_back(std::to_string(m->serialNumber) + " " + m->getHeader("ECHO_REQUEST").c_str());
      }
    }
    // Reached only when 60 s pass without the STATUS answer.
    ADD_FAILURE() << "the probe that is always answered was not";
    return answers;
  }

  // The pointer is fetched under the process stream's lock and used after unlocking.
  static InterAppStream* processStream() {
    QvObjects::lockProcessStream();
    InterAppStream* stream = QvObjects::getProcessStream();
    QvObjects::unlockProcessStream();
    return stream;
  }

  VortelTalkContext* context_ = nullptr;
  VortelTalk* own_ = nullptr;
};

// Stored keys answer with their values and other keys with UNDEFINED; keys are case-sensitive
// ("setuptime"), and MAIN, a handler key, still answers UNDEFINED to a probe. A specifier with no
// endpoint answers ISNOTINSTALLED.
TEST_F(BackgroundThreadTest, AnswersKeyProbes) {
  VortelTalkThread* thread = context_->getThread();
  ASSERT_STREQ(thread->getEndpointName().c_str(), "tqllauncher-7.0#thread");
  thread->setPingData("SETUPTIME", "thread=2ms, (synchronous setup)");
  thread->setPingData("LAUNCHPARAMS", "-specifier tqllauncher-7.0 -nostartupscreen");
  thread->setPingData("LAUNCHPARAMS:tqleditor-7.0", "-specifier tqleditor-7.0 -nostartupscreen -noparams");
  struct Case {
    const char* key;
    const char* answer;
  };
  const Case cases[] = {
      {"STATUS", "IDLE"},
      {"ECHO_REQUEST", "ECHO_RESPONSE"},
      {"SETUPTIME", "thread=2ms, (synchronous setup)"},
      {"LAUNCHPARAMS", "-specifier tqllauncher-7.0 -nostartupscreen"},
      {"LAUNCHPARAMS:tqleditor-7.0", "-specifier tqleditor-7.0 -nostartupscreen -noparams"},
      {"setuptime", "UNDEFINED"},
      {"NEVER_STORED", "UNDEFINED"},
      {"MAIN", "UNDEFINED"},
      {"FWDLOGS", "UNDEFINED"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", c.key, 10).c_str(), c.answer) << c.key;
  }
  // Specifier reads the same STATUS answer, and isBusy is false while it is IDLE.
  EXPECT_STREQ(QvObjects::VortelTalk::Specifier("tqllauncher-7.0", false).getStatus().c_str(), "IDLE");
  EXPECT_FALSE(QvObjects::VortelTalk::Specifier("tqllauncher-7.0", false).isBusy());
  EXPECT_STREQ(VortelTalk::ping("tqlnobody-1.0", "STATUS", 1).c_str(), "ISNOTINSTALLED");
}

// Only the forward keys take a value after '=': STATUS=BUSY gets no answer and leaves STATUS at
// IDLE.
TEST_F(BackgroundThreadTest, RequestsWithAValueChangeOnlyTheForwardKeys) {
  VortelTalkThread* thread = context_->getThread();
  // No answer at all, and nothing changes.
  EXPECT_EQ(answersBeforeAnAnsweredProbe({signedProbe("STATUS=BUSY", 1)}), std::vector<std::string>{});
  EXPECT_STREQ(thread->getPingData("STATUS").c_str(), "IDLE");

  // FWDLOGS=target answers with the target, stores it as the key's value and installs a
  // ThreadForwardMsgHandler on own_ aimed at it; a plain FWDLOGS probe then answers the stored
  // target.
  EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", "FWDLOGS=tqlorganizer-7.0", 10).c_str(), "tqlorganizer-7.0");
  EXPECT_STREQ(thread->getPingData("FWDLOGS").c_str(), "tqlorganizer-7.0");
  auto* forward = dynamic_cast<QvObjects::ThreadForwardMsgHandler*>(own_->findHandler("FWDLOGS", -1));
  ASSERT_NE(forward, nullptr);
  EXPECT_STREQ(forward->getTarget().c_str(), "tqlorganizer-7.0");
  EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", "FWDLOGS", 10).c_str(), "tqlorganizer-7.0");

  // A second target replaces the first handler.
  EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", "FWDLOGS=tqleditor-7.0", 10).c_str(), "tqleditor-7.0");
  // Replacing the target leaves exactly one handler on own_.
  EXPECT_EQ(own_->handlerCount(), 1);

  // Nothing after "=": handler and key go, and the answer is empty (none).
  EXPECT_EQ(answersBeforeAnAnsweredProbe({signedProbe("FWDLOGS=", 2)}), std::vector<std::string>{});
  // The empty value removes both the handler and the key's value.
  EXPECT_EQ(own_->findHandler("FWDLOGS", -1), nullptr);
  EXPECT_TRUE(thread->getPingData("FWDLOGS").isEmpty());
}

TEST_F(BackgroundThreadTest, LaunchedForgetsTheLaunchParametersOfTheProber) {
  VortelTalkThread* thread = context_->getThread();
  // The prober is this process ("tqllauncher-7.0#ping"): its group and any
  // instance go.
  thread->setPingData("LAUNCHPARAMS:tqllauncher-7.0", "-specifier tqllauncher-7.0 -nostartupscreen");
  thread->setPingData("LAUNCHPARAMS:tqleditor-7.0", "kept");
  // LAUNCHED answers with its own name and clears the prober's LAUNCHPARAMS entry; another group's
  // entry stays.
  EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", "LAUNCHED", 10).c_str(), "LAUNCHED");
  EXPECT_TRUE(thread->getPingData("LAUNCHPARAMS:tqllauncher-7.0").isEmpty());
  EXPECT_STREQ(thread->getPingData("LAUNCHPARAMS:tqleditor-7.0").c_str(), "kept");
}

// DIAGNOSTICS answers with a text report. INFO answers with lines "path;n;label;value;" chosen by
// the probe body: "thread,log" gives only those branches, an empty body or "all" gives context and
// messages without log, and an unknown name gives nothing under the launcher.
TEST_F(BackgroundThreadTest, DiagnosticsAndInfoComeInTheBody) {
  const QoString report = VortelTalk::ping("tqllauncher-7.0", "DIAGNOSTICS", 10);
  EXPECT_TRUE(report.startsWith("VortelTalk Diagnostics\n----------------------\n")) << report.c_str();
  EXPECT_TRUE(report.contains("\tThread: tqllauncher-7.0#thread\n"));

  struct Case {
    const char* body;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  const std::vector<Case> cases = {
      {"thread,log",
       {"/tqllauncher-7.0;1;tqllauncher-7.0;", "/tqllauncher-7.0/thread;1;Thread;tqllauncher-7.0#thread;\n",
        "/log;1;Log;;\n/log/tqllauncher-7.0;1;tqllauncher-7.0;1;\n/log/tqllauncher-7.0/tqllauncher-7.0;1;"},
       {"/context;", "/messages;"}},
      {"",
       {"/tqllauncher-7.0/context;1;Info;;\n", "/tqllauncher-7.0/thread;1;Thread;",
        "/messages;1;Messages;;\n/messages/tqllauncher-7.0;1;tqllauncher-7.0;1;\n"},
       {"/log;"}},
      {"all", {"/tqllauncher-7.0/context;1;Info;;\n", "/messages;1;Messages;;\n"}, {"/log;"}},
      {"nothing known", {}, {"/tqllauncher-7.0"}},
  };
  for (const Case& c : cases) {
    // The fourth argument of ping is the probe's body.
    const QoString tree = VortelTalk::ping("tqllauncher-7.0", "INFO", 10, c.body);
    for (const char* part : c.present)
      EXPECT_TRUE(tree.contains(part)) << c.body << ": " << part << "\n" << tree.c_str();
    for (const char* part : c.absent) EXPECT_FALSE(tree.contains(part)) << c.body << ": " << part;
  }
}

// Peer probes and responses naming MAIN are written straight to the thread's mailslot, bypassing
// ping; the later pings show the thread still answers after them.
TEST_F(BackgroundThreadTest, ProbesNamingTheMainHandlerDoNotReachItAgain) {
  VortelTalkThread* thread = context_->getThread();
  thread->setPingData("LAUNCHPARAMS:tqlpeer-1.0", "x");
  for (const char* header : {"ECHO_RESPONSE", "ECHO_REQUEST"}) {
    Message m;
    m.target = "tqllauncher-7.0#thread";
    m.sender = "tqlpeer-1.0#ping";
    m.type = "ping";
    m.setHeader(header, "MAIN");
    QoString text;
    ASSERT_TRUE(m.toString(text));
    ASSERT_TRUE(platform::mailslot::write(kUserId, "tqllauncher-7.0#thread", text.c_str(), text.length()));
  }
  // A response naming a key with a handler runs it without an answer.
  Message launched;
  launched.target = "tqllauncher-7.0#thread";
  launched.sender = "tqlpeer-1.0#ping";
  launched.type = "ping";
  // An ECHO_RESPONSE of LAUNCHED from tqlpeer-1.0 must run the LAUNCHED handler and so clear that
  // peer's LAUNCHPARAMS entry, which the last check reads.
  launched.setHeader("ECHO_RESPONSE", "LAUNCHED");
  QoString text;
  ASSERT_TRUE(launched.toString(text));
  ASSERT_TRUE(platform::mailslot::write(kUserId, "tqllauncher-7.0#thread", text.c_str(), text.length()));
  // Still answering afterwards.
  EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", "MAIN", 10).c_str(), "UNDEFINED");
  EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", "STATUS", 10).c_str(), "IDLE");
  EXPECT_TRUE(thread->getPingData("LAUNCHPARAMS:tqlpeer-1.0").isEmpty());
}

TEST_F(BackgroundThreadTest, UnsignedProbesAreNotAnswered) {
  const std::string probe =
      "Target:tqllauncher-7.0#thread\nSender:tqllauncher-7.0#ping\nType:ping\nSerial Number:5\n"
      "Timeout:10\nECHO_REQUEST:LAUNCHPARAMS\n\n";
  // The stored value would appear in any answer, so an empty list shows the unsigned text got none
  // before the STATUS probe's answer.
  context_->getThread()->setPingData("LAUNCHPARAMS", "secret.jpg");
  EXPECT_EQ(answersBeforeAnAnsweredProbe({QoString(probe.c_str())}), std::vector<std::string>{});
}

TEST_F(BackgroundThreadTest, ForwardedEventsGoToTheDebuggingPeerAsDebugMessages) {
  InterAppStream organizer("tqlorganizer-7.0");
  InterAppStream organizerThread("tqlorganizer-7.0#thread");
  // FWDMESSAGES=organizer makes the main endpoint report queue events to the organizer as Debug
  // messages; the send below yields one whose MsgRoot is the editor's incoming queue and whose
  // body tells of an addition.
  ASSERT_STREQ(VortelTalk::ping("tqllauncher-7.0", "FWDMESSAGES=tqlorganizer-7.0", 10).c_str(), "tqlorganizer-7.0");
  VortelTalk editor("tqleditor-7.0");
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "x();";
  ASSERT_TRUE(own_->send(&m, false, 0, nullptr));
  ASSERT_TRUE(organizer.waitForMessage(30000));
  ASSERT_TRUE(organizer.readMessage());
  Message debug;
  debug.fromString(organizer.takeText().c_str());
  EXPECT_STREQ(debug.type.c_str(), "Debug");
  EXPECT_STREQ(debug.sender.c_str(), "tqllauncher-7.0");
  EXPECT_STREQ(debug.getHeader("Command").c_str(), "FWDMESSAGES");
  EXPECT_STREQ(debug.getHeader("MsgRoot").c_str(), "/messages/tqleditor-7.0/tqleditor-7.0/in");
  EXPECT_TRUE(debug.body.contains("];added;\n"));
}

TEST_F(BackgroundThreadTest, KeyStore) {
  VortelTalkThread* thread = context_->getThread();
  // Empty keys are refused and keys are case-sensitive; setting "" stores an empty value.
  EXPECT_FALSE(thread->setPingData("", "x"));
  EXPECT_TRUE(thread->setPingData("A", "1"));
  EXPECT_TRUE(thread->setPingData("a", "2"));
  EXPECT_STREQ(thread->getPingData("A").c_str(), "1");
  EXPECT_STREQ(thread->getPingData("a").c_str(), "2");
  EXPECT_TRUE(thread->setPingData("A", ""));
  EXPECT_STREQ(thread->getPingData("A").c_str(), "");
  // setPingTimeout fails for A once its value is empty and succeeds for a; after a timeout of -1,
  // expirePingData empties a.
  EXPECT_FALSE(thread->setPingTimeout("A", 5));
  EXPECT_TRUE(thread->setPingTimeout("a", -1));
  thread->expirePingData();
  EXPECT_STREQ(thread->getPingData("a").c_str(), "");
  QoString out;
  thread->getDiagnostics(out, "/x");
  EXPECT_TRUE(out.startsWith("/x/thread;1;Thread;tqllauncher-7.0#thread;\n"));
  EXPECT_TRUE(out.contains("/x/thread/ping;1;Ping;6;\n")) << "2 values and 4 handlers";
  EXPECT_TRUE(out.contains("/x/thread/ping/STATUS/timeout;0;Timeout;undefined;\n"));
}

// The background thread moves a datagram into own_'s incoming queue but runs no handler; the
// handler runs only when VortelTalk::pump is called.
TEST_F(BackgroundThreadTest, MovesDatagramsWithoutDispatching) {
  int handled = 0;
  class Counter : public VortelTalk::MsgHandler {
   public:
    explicit Counter(int* count) : count_(count) {}
    int handle(int, Message*, QoString*) override {
      ++*count_;
      return 0;
    }

   private:
    int* count_;
  };
  own_->setHandler(new Counter(&handled));
  Message m;
  m.target = "tqllauncher-7.0";
  m.sender = "tqlpeer-1.0";
  m.body = "x();";
  QoString text;
  ASSERT_TRUE(m.toString(text));
  ASSERT_TRUE(platform::mailslot::write(kUserId, "tqllauncher-7.0", text.c_str(), static_cast<size_t>(text.length())));
  const double limit = QvObjects::getMonotonicMs() + 30000;
  while (own_->incomingQueue()->isEmpty() && QvObjects::getMonotonicMs() < limit) QvObjects::sleepMs(5);
  EXPECT_EQ(own_->incomingQueue()->count(), 1);
  EXPECT_EQ(handled, 0) << "only the pump dispatches";
  VortelTalk::pump(1);
  EXPECT_EQ(handled, 1);
}

// The launcher's endpoint and its background thread in runtime folders of
// several lengths, with a user id as the registry makes them: every stream
// gets its mailslot, and the thread answers probes.
class RuntimeFolderLengthTest : public vttest::VtTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(RuntimeFolderLengthTest, TheEndpointAndItsThreadGetMailslotsAndAnswer) {
  // The runtime folder's path length is the parameter; XDG_RUNTIME_DIR and the platform ids are
  // set before any stream of this test opens.
  testsupport::FolderOfLength runtime(GetParam());
  ASSERT_EQ(runtime.path().size(), GetParam());
  world().set("XDG_RUNTIME_DIR", runtime.path());
  QvObjects::setPlatformIds("0123456789ABCDEF0123456789ABCDEF", kDigestKey);
  QvObjects::setClockForTesting(nullptr);
  VortelTalkContext::setBackgroundThreadsEnabled(true);
  ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
  VortelTalkContext* context = makeContext("tqllauncher-7.0");
  VortelTalk own("tqllauncher-7.0");
  context->setMain(&own);
  EXPECT_STREQ(own.getSpecifier().c_str(), "tqllauncher-7.0");
  const double limit = QvObjects::getMonotonicMs() + 30000;
  while (context->getThread()->getEndpointName().isEmpty() && QvObjects::getMonotonicMs() < limit) {
    QvObjects::sleepMs(5);
  }
  // Both names must come out whole for every folder length, and the thread must answer a STATUS
  // probe.
  EXPECT_STREQ(context->getThread()->getEndpointName().c_str(), "tqllauncher-7.0#thread");
  EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", "STATUS", 10).c_str(), "IDLE");
}

// Path lengths from short to long, each run as its own test.
INSTANTIATE_TEST_SUITE_P(Lengths, RuntimeFolderLengthTest, ::testing::Values(20u, 45u, 60u, 90u));

class LoggingTest : public vttest::VtTest {};

// With logging on, a send becomes a Log message that processIncoming puts on own's incoming queue,
// carrying Reason SEND, the target, each header as Header_<name> and handler code 6.
TEST_F(LoggingTest, EventsBecomeLogMessagesToTheMainEndpoint) {
  ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
  VortelTalkContext* context = makeContext();
  VortelTalk own("tqllauncher-7.0");
  context->setMain(&own);
  auto editor = std::make_unique<QvObjects::InterAppStream>("tqleditor-7.0");
  context->setLogging(true);
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "x();";
  m.setHeader("Custom", "c");
  ASSERT_TRUE(own.send(&m, false, 0, nullptr));
  own.processIncoming(-1, false);
  std::unique_ptr<Message> log(own.incomingQueue()->dequeue(-1));
  ASSERT_NE(log, nullptr);
  EXPECT_STREQ(log->type.c_str(), "Log");
  EXPECT_STREQ(log->getHeader("Reason").c_str(), "SEND");
  EXPECT_STREQ(log->getHeader("Target").c_str(), "tqleditor-7.0");
  EXPECT_STREQ(log->getHeader("Header_Custom").c_str(), "c");
  EXPECT_TRUE(log->body.startsWith("VT SEND------------------\n"));
  EXPECT_EQ(VortelTalk::getHandlerCode(log.get()), 6);
  // A log message is not logged in turn.
  own.processIncoming(-1, false);
  EXPECT_TRUE(own.incomingQueue()->isEmpty());
  context->setLogging(false);
}

// A handler whose getType is FWDMESSAGES receives code 0 and one event per queue change, during
// send itself, since the events are checked right after it.
TEST_F(LoggingTest, ForwardHandlerReceivesQueueEvents) {
  VortelTalkContext* context = makeContext();
  VortelTalk own("tqllauncher-7.0");
  context->setMain(&own);
  std::vector<std::string> events;
  class Forward : public VortelTalk::MsgHandler {
   public:
    explicit Forward(std::vector<std::string>* events) : events_(events) {}
    int handle(int code, Message* m, QoString*) override {
      EXPECT_EQ(code, 0);
      events_->push_back(m->getHeader("MsgRoot").c_str() + std::string("|") + m->body.c_str());
      return 0;
    }
    QoString getType() override { return QoString("FWDMESSAGES"); }

   private:
    std::vector<std::string>* events_;
  };
  own.setHandler(new Forward(&events));
  VortelTalk editor("tqleditor-7.0");
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "x();";
  ASSERT_TRUE(own.send(&m, false, 0, nullptr));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].substr(0, events[0].find('|')), "/messages/tqleditor-7.0/tqleditor-7.0/in");
  // Event bodies hold lines of the form "<path>;1;msg[...];added;".
  EXPECT_NE(events[0].find(";1;msg["), std::string::npos);
  EXPECT_NE(events[0].find("];added;\n"), std::string::npos);
}

}  // namespace

namespace {

// The busy estimate on the injected clock; the thread is never started.
class BusyEstimateTest : public vttest::VtTest {
 protected:
  // thread_ is built directly on the context and never started; it is driven only through
  // setPingData and getPingData on the test clock.
  void SetUp() override {
    VtTest::SetUp();
    context_ = makeContext();
    thread_ = std::make_unique<VortelTalkThread>(context_, "tqllauncher-7.0");
  }

  // One pass of the application's pump, starting after a pause.
  void pumpAfter(double pauseMs) {
    vttest::clockMs() = vttest::clockMs().load() + pauseMs;
    thread_->setPingData("STATUS", "PUMPING");
    vttest::clockMs() = vttest::clockMs().load() + 2;
    thread_->setPingData("STATUS", "IDLE");
  }

  // Advances the clock, then reads STATUS, whose answer may turn to BUSY from the time since the
  // last pump.
  std::string statusAfter(double ms) {
    vttest::clockMs() = vttest::clockMs().load() + ms;
    return thread_->getPingData("STATUS").c_str();
  }

  VortelTalkContext* context_ = nullptr;
  std::unique_ptr<VortelTalkThread> thread_;
};

// Before any pump there is no average and STATUS stays IDLE; the first pumpAfter(500) follows the
// 60000 ms wait, so its pause is 60500.
TEST_F(BusyEstimateTest, AverageOfThePausesBetweenPumps) {
  EXPECT_EQ(thread_->averagePause(), 0);
  EXPECT_EQ(statusAfter(60000), "IDLE") << "no average yet, never busy";
  pumpAfter(500);
  EXPECT_EQ(thread_->averagePause(), 60500) << "the first pause is the average";
  // A fresh thread starts with no average; the clock goes on from where it was.
  thread_ = std::make_unique<VortelTalkThread>(context_, "tqllauncher-7.0");
  struct Step {
    double pause;
    double average;
  };
  // The last step averages 3999 with 400 to 2199.5, which the diagnostics show rounded as 2200ms.
  const Step steps[] = {
      {500, 500},   // the first pause
      {300, 400},   // (300 + 500) / 2
      {10, 400},    // 10 ms or less is no pause
      {4500, 400},  // over ten times the average: left out
      {3999, 2199.5},
  };
  for (const Step& s : steps) {
    pumpAfter(s.pause);
    EXPECT_DOUBLE_EQ(thread_->averagePause(), s.average) << s.pause;
  }
  QoString tree;
  thread_->getDiagnostics(tree, "");
  EXPECT_TRUE(tree.contains("/thread/avgpump;0;Avg. pump interval;2200ms;\n")) << tree.c_str();
  EXPECT_TRUE(tree.contains("/thread/lastpump;0;Last pump;0ms ago;\n"));
}

// After five 500 ms pauses, 4999 ms since the last pump is still IDLE and 5001 is BUSY: over ten
// times the average.
TEST_F(BusyEstimateTest, BusyAfterTenTimesTheUsualPause) {
  for (int i = 0; i < 5; ++i) pumpAfter(500);
  ASSERT_DOUBLE_EQ(thread_->averagePause(), 500);
  EXPECT_EQ(statusAfter(4999), "IDLE");
  EXPECT_EQ(statusAfter(2), "BUSY");
  QoString tree;
  thread_->getDiagnostics(tree, "");
  EXPECT_TRUE(tree.contains("/thread/lastpump;0;Last pump;5001ms ago;\n"));
  // The stored text stays; a pump brings "IDLE" back.
  EXPECT_TRUE(tree.contains("/thread/ping/STATUS;1;STATUS;IDLE;\n"));
  // A pump after no pause ends the busy spell.
  pumpAfter(0);
  EXPECT_EQ(statusAfter(100), "IDLE");
  // While a pump runs the answer is "PUMPING", however long it takes.
  thread_->setPingData("STATUS", "PUMPING");
  // PUMPING is answered even 60000 ms later, because no busy estimate is made during a pump.
  EXPECT_EQ(statusAfter(60000), "PUMPING");
}

// MAIN, LAUNCHED, DIAGNOSTICS and INFO are handlers stored with their own names as values; STATUS
// is plain data.
TEST_F(BusyEstimateTest, HandlersAreKeysOfTheStore) {
  for (const char* key : {"MAIN", "LAUNCHED", "DIAGNOSTICS", "INFO"}) {
    EXPECT_TRUE(thread_->hasPingHandler(key)) << key;
    EXPECT_STREQ(thread_->getPingData(key).c_str(), key) << key;
  }
  EXPECT_FALSE(thread_->hasPingHandler("STATUS"));
  // Removing the value removes the handler with it.
  thread_->setPingData("INFO", "");
  // Once the value is gone, retainPingHandler gives nullptr.
  EXPECT_EQ(thread_->retainPingHandler("INFO"), nullptr);
  // An empty key is refused for handlers too.
  EXPECT_FALSE(thread_->setPingHandler("", nullptr));
}

}  // namespace
