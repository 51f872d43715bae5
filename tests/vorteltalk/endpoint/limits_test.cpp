// The endpoint's bounds, at and past each: how many messages one pump
// handles for one endpoint, and how many incoming messages an endpoint
// keeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vorteltalk/endpoint/message_queue.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::InterAppStream;
using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::VortelTalk::Message;
using MsgHandler = QvObjects::VortelTalk::MsgHandler;
using QvObjects::VortelTalkData::MessageQueue;

// Keeps the body of every message handed to it.
class BodyRecorder : public MsgHandler {
 public:
  explicit BodyRecorder(std::vector<std::string>* bodies) : bodies_(bodies) {}
  int handle(int, Message* m, QoString* result) override {
    bodies_->push_back(m->body.c_str());
    if (result != nullptr) *result = "ok";
    return 0;
  }
  QoString getType() override { return QoString("Quorvel"); }
  int getSerial() override { return -1; }

 private:
  std::vector<std::string>* bodies_;
};

class EndpointLimitsTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    installConnector();
    QvObjects::VortelTalkContext* context = makeContext();
    own_ = new VortelTalk("tqllauncher-7.0");
    context->setMain(own_);
  }

  // Messages numbered first to last from a peer reach the endpoint's
  // incoming queue as the background thread moves them: a datagram at a
  // time, nothing handled. The first asks for the replies named.
  static void arrive(VortelTalk& endpoint, int first, int last, const char* firstAsks = "") {
    for (int i = first; i <= last; ++i) {
      Message m;
      m.target = endpoint.getSpecifier();
      m.sender = "tqlpeer-1.0";
      m.type = "Quorvel";
      m.serialNumber = static_cast<uint32_t>(i);
      m.responseRequest = i == first ? firstAsks : "";
      m.body = std::to_string(i).c_str();
      ASSERT_TRUE(vttest::deliverMessage(m, kUserId, endpoint.getSpecifier().c_str()));
      endpoint.processIncoming(-1, false);
    }
  }

  // Pumps until a pump handles nothing.
  static void pumpAll() {
    for (int i = 0; i < 100 && VortelTalk::pump(1); ++i) {
    }
  }

  static std::vector<std::string> numbered(int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i) out.push_back(std::to_string(i));
    return out;
  }

  VortelTalk* own_ = nullptr;
};

TEST_F(EndpointLimitsTest, OnePumpHandlesAtMostAHundredMessagesOfEachEndpoint) {
  struct Case {
    int arriving;
    std::vector<size_t> perPump;  // handled by each pump, for each endpoint
  };
  const Case cases[] = {
      {99, {99}},
      {100, {100}},
      {101, {100, 1}},
      {250, {100, 100, 50}},
  };
  for (const Case& c : cases) {
    // Two endpoints of the process, each with as many waiting: the bound is
    // each endpoint's own, so neither waits for the other.
    std::vector<std::string> first;
    std::vector<std::string> second;
    VortelTalk editor("tqleditor-7.0");
    VortelTalk organizer("tqlorganizer-7.0");
    editor.setHandler(new BodyRecorder(&first));
    organizer.setHandler(new BodyRecorder(&second));
    arrive(editor, 1, c.arriving);
    arrive(organizer, 1, c.arriving);
    for (size_t pump = 0; pump < c.perPump.size(); ++pump) {
      const size_t firstBefore = first.size();
      const size_t secondBefore = second.size();
      EXPECT_TRUE(VortelTalk::pump(1)) << c.arriving << " pump " << pump;
      EXPECT_EQ(first.size() - firstBefore, c.perPump[pump]) << c.arriving << " pump " << pump;
      EXPECT_EQ(second.size() - secondBefore, c.perPump[pump]) << c.arriving << " pump " << pump;
    }
    EXPECT_FALSE(VortelTalk::pump(1)) << c.arriving << ": nothing is left for a further pump";
    // Nothing lost, in the order they came.
    EXPECT_EQ(first, numbered(1, c.arriving));
    EXPECT_EQ(second, numbered(1, c.arriving));
  }
}

TEST_F(EndpointLimitsTest, AnEndpointKeepsTheNewestThousandIncomingMessages) {
  struct Case {
    const char* name;
    bool watchdog;         // a request of the endpoint's own waits for its reply
    int arriving;          // messages numbered 1 to this
    int firstKept;         // the oldest message handled
    const char* oneHears;  // the replies the sender of message 1 gets
  };
  const Case cases[] = {
      {"a thousand", false, 1000, 1, "Received Processed"},
      // The oldest goes for the newest: its sender, told that it was
      // received, hears nothing more.
      {"one more", false, 1001, 2, "Received"},
      // A watchdog takes a place and is never the one that goes.
      {"a thousand beside a watchdog", true, 1000, 2, "Received"},
  };
  for (const Case& c : cases) {
    auto peer = std::make_unique<InterAppStream>("tqlpeer-1.0");
    ASSERT_TRUE(peer->isOpen());
    std::vector<std::string> handled;
    VortelTalk editor("tqleditor-7.0");
    editor.setHandler(new BodyRecorder(&handled));
    if (c.watchdog) {
      Message request;
      request.target = "tqlpeer-1.0";
      request.body = "work();";
      request.timeout = 30;
      request.responseRequest = "Timeout";
      ASSERT_TRUE(editor.send(&request, false, 0, nullptr)) << c.name;
    }
    vttest::readAllMessages(*peer);

    arrive(editor, 1, c.arriving, "Received Processed");
    EXPECT_EQ(editor.incomingQueue()->count(), 1000) << c.name;
    pumpAll();
    EXPECT_EQ(handled, numbered(c.firstKept, c.arriving)) << c.name;
    EXPECT_EQ(editor.incomingQueue()->count(), c.watchdog ? 1 : 0) << c.name;
    if (c.watchdog) {
      std::unique_ptr<Message> kept(editor.incomingQueue()->copyAt(0));
      EXPECT_TRUE(MessageQueue::isWatchdog(kept.get())) << c.name;
    }

    std::string heard;
    for (const auto& reply : vttest::readAllMessages(*peer)) {
      if (reply->serialNumber != 1) continue;
      if (!heard.empty()) heard += ' ';
      heard += reply->type.c_str();
    }
    EXPECT_EQ(heard, c.oneHears) << c.name;
  }
}

}  // namespace
