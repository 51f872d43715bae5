/*
 * Tests the background thread of a VortelTalk context, along with the logging and forwarding hooks
 * of an endpoint. BackgroundThreadTest switches to the real clock and enables background threads.
 * It opens the process ping stream, makes a context whose main endpoint is "tqllauncher-7.0", and
 * waits until the thread's endpoint name appears. The tests then probe the thread's key store from
 * outside with VortelTalk::ping, drive that store directly, and write a raw datagram to a mailslot
 * to show that the thread only queues it while VortelTalk::pump dispatches it. LoggingTest checks
 * that a send turns into a Log message or a forward-handler event.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "vt_fixture.h"
#include "vorteltalk/context/vorteltalkthread.h"
#include "vorteltalk/endpoint/messagequeue.h"
#include "vorteltalk/endpoint/msghandler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/platform/interappstream.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using QvObjects::VortelTalkContext;
using QvObjects::VortelTalkThread;
using Message = QvObjects::VortelTalk::Message;

// The background thread with the real clock: it answers key probes on its
// "#thread" endpoint and moves datagrams into the incoming queues.
class BackgroundThreadTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    // Passing nullptr selects the real clock, so getMonotonicMs and sleepMs below measure real
    // time while the thread runs.
    QvObjects::setClockForTesting(nullptr);
    // Enabled before the context is made, because every test here needs the context's thread
    // running.
    VortelTalkContext::setBackgroundThreadsEnabled(true);
    ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
    context_ = makeContext("tqllauncher-7.0");
    own_ = new VortelTalk("tqllauncher-7.0");
    context_->setMain(own_);
    // Running once its "#thread" endpoint is open.
    const double limit = QvObjects::getMonotonicMs() + 30000;
    // Polls every 5 ms for at most 30 s. If the name never appears, the loop still ends and the
    // assertions on the name fail.
    while (context_->getThread()->getEndpointName().isEmpty() && QvObjects::getMonotonicMs() < limit) {
      QvObjects::sleepMs(5);
    }
  }

  VortelTalkContext* context_ = nullptr;
  // The main endpoint handed to setMain; tests set handlers on it and read its incoming queue.
  VortelTalk* own_ = nullptr;
};

TEST_F(BackgroundThreadTest, AnswersKeyProbes) {
  VortelTalkThread* thread = context_->getThread();
  // The thread's endpoint name is the main specifier with "#thread" appended.
  ASSERT_STREQ(thread->getEndpointName().c_str(), "tqllauncher-7.0#thread");
  // Stored so that the SETUPTIME case below reads back a stored value rather than a built-in one.
  thread->setPingData("SETUPTIME", "thread=2ms, (synchronous setup)");
  struct Case {
    const char* key;
    const char* answer;
  };
  // STATUS and ECHO_REQUEST are answered without being stored. Keys match case exactly, so
  // "setuptime" misses "SETUPTIME". Unknown keys and "MAIN" give "UNDEFINED".
  const Case cases[] = {
      {"STATUS", "IDLE"},
      {"ECHO_REQUEST", "ECHO_RESPONSE"},
      {"SETUPTIME", "thread=2ms, (synchronous setup)"},
      {"setuptime", "UNDEFINED"},
      {"NEVER_STORED", "UNDEFINED"},
      {"MAIN", "UNDEFINED"},
  };
  for (const Case& c : cases) {
    // The key is streamed so that a failure names its case.
    EXPECT_STREQ(VortelTalk::ping("tqllauncher-7.0", c.key, 10).c_str(), c.answer) << c.key;
  }
  // Specifier reads the same STATUS answer, and isBusy is false while the thread is idle.
  EXPECT_STREQ(QvObjects::VortelTalk::Specifier("tqllauncher-7.0", false).getStatus().c_str(), "IDLE");
  EXPECT_FALSE(QvObjects::VortelTalk::Specifier("tqllauncher-7.0", false).isBusy());
  // A specifier nobody installed is answered with "ISNOTINSTALLED" instead of running out its
  // wait.
  EXPECT_STREQ(VortelTalk::ping("tqlnobody-1.0", "STATUS", 1).c_str(), "ISNOTINSTALLED");
}

TEST_F(BackgroundThreadTest, KeyStore) {
  VortelTalkThread* thread = context_->getThread();
  // An empty key is refused.
  EXPECT_FALSE(thread->setPingData("", "x"));
  EXPECT_TRUE(thread->setPingData("A", "1"));
  // "A" and "a" are separate entries.
  EXPECT_TRUE(thread->setPingData("a", "2"));
  EXPECT_STREQ(thread->getPingData("A").c_str(), "1");
  EXPECT_STREQ(thread->getPingData("a").c_str(), "2");
  EXPECT_TRUE(thread->setPingData("A", ""));
  EXPECT_STREQ(thread->getPingData("A").c_str(), "");
  // Fails for "A", whose value was just set empty, while the same call succeeds for "a" below.
  EXPECT_FALSE(thread->setPingTimeout("A", 5));
  EXPECT_TRUE(thread->setPingTimeout("a", -1));
  // With a timeout of -1, "a" expires at this call and then reads as empty.
  thread->expirePingData();
  EXPECT_STREQ(thread->getPingData("a").c_str(), "");
  QoString out;
  // Writes "path;flag;label;value;" lines under the given prefix "/x"; the ping node's value field
  // reads 2 here.
  thread->getDiagnostics(out, "/x");
  EXPECT_TRUE(out.startsWith("/x/thread;1;Thread;tqllauncher-7.0#thread;\n/x/thread/ping;1;Ping;2;\n"));
  EXPECT_TRUE(out.contains("/x/thread/ping/STATUS/timeout;0;Timeout;undefined;\n"));
}

TEST_F(BackgroundThreadTest, MovesDatagramsWithoutDispatching) {
  int handled = 0;
  // Counts calls through a pointer into the test's stack, so the count stays readable after
  // setHandler takes the handler.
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
  // The wire text goes straight into the main endpoint's mailslot, bypassing send, so only the
  // background thread can pick it up.
  ASSERT_TRUE(platform::mailslot::write(kUserId, "tqllauncher-7.0", text.c_str(), static_cast<size_t>(text.length())));
  const double limit = QvObjects::getMonotonicMs() + 30000;
  while (own_->incomingQueue()->isEmpty() && QvObjects::getMonotonicMs() < limit) QvObjects::sleepMs(5);
  // After the wait, exactly one datagram has been moved into the incoming queue and no handler has
  // run yet.
  EXPECT_EQ(own_->incomingQueue()->count(), 1);
  EXPECT_EQ(handled, 0) << "only the pump dispatches";
  // pump(1) dispatches the queued message, so Counter runs once.
  VortelTalk::pump(1);
  EXPECT_EQ(handled, 1);
}

class LoggingTest : public vttest::VtTest {};

TEST_F(LoggingTest, EventsBecomeLogMessagesToTheMainEndpoint) {
  ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
  VortelTalkContext* context = makeContext();
  VortelTalk own("tqllauncher-7.0");
  context->setMain(&own);
  // An open editor stream gives the send a reader; the unique_ptr keeps it open for the whole
  // test.
  auto editor = std::make_unique<QvObjects::InterAppStream>("tqleditor-7.0");
  // Logging starts after setup, so only the send below produces a log event.
  context->setLogging(true);
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "x();";
  m.setHeader("Custom", "c");
  ASSERT_TRUE(own.send(&m, false, 0, nullptr));
  // After processIncoming, the send's log event waits in own's incoming queue.
  own.processIncoming(-1, false);
  // The test takes the dequeued message and frees it through unique_ptr.
  std::unique_ptr<Message> log(own.incomingQueue()->dequeue(-1));
  ASSERT_NE(log, nullptr);
  EXPECT_STREQ(log->type.c_str(), "Log");
  EXPECT_STREQ(log->getHeader("Reason").c_str(), "SEND");
  EXPECT_STREQ(log->getHeader("Target").c_str(), "tqleditor-7.0");
  // The logged message's own headers come back with the prefix "Header_".
  EXPECT_STREQ(log->getHeader("Header_Custom").c_str(), "c");
  EXPECT_TRUE(log->body.startsWith("VT SEND------------------\n"));
  EXPECT_EQ(VortelTalk::getHandlerCode(log.get()), 6);
  // A log message is not logged in turn.
  own.processIncoming(-1, false);
  // The second pass leaves the queue empty, so taking the log message did not create another one.
  EXPECT_TRUE(own.incomingQueue()->isEmpty());
  context->setLogging(false);
}

TEST_F(LoggingTest, ForwardHandlerReceivesQueueEvents) {
  VortelTalkContext* context = makeContext();
  VortelTalk own("tqllauncher-7.0");
  context->setMain(&own);
  std::vector<std::string> events;
  class Forward : public VortelTalk::MsgHandler {
   public:
    explicit Forward(std::vector<std::string>* events) : events_(events) {}
    // Each queue event arrives with code 0 and is recorded as "MsgRoot|body".
    int handle(int code, Message* m, QoString*) override {
      EXPECT_EQ(code, 0);
      events_->push_back(m->getHeader("MsgRoot").c_str() + std::string("|") + m->body.c_str());
      return 0;
    }
    // The "FWDMESSAGES" type is what makes this handler receive queue events, as the assertions
    // below show.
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
  // The event is delivered during send itself: one entry exists before send returns.
  ASSERT_EQ(events.size(), 1u);
  // MsgRoot names the editor's incoming queue, and the body is a diagnostics-style line ending in
  // "];added;".
  EXPECT_EQ(events[0].substr(0, events[0].find('|')), "/messages/tqleditor-7.0/tqleditor-7.0/in");
  EXPECT_NE(events[0].find(";1;msg["), std::string::npos);
  EXPECT_NE(events[0].find("];added;\n"), std::string::npos);
}

}  // namespace
