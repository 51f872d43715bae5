/*
 * Exercises one process's VortelTalk endpoints end to end: naming, direct, in-process and queued
 * sends, error replies, watchdogs, handler lookup and dispatch, datagram parsing, descriptor
 * readiness, and use from several threads at once. The fixture installs a fake connector, which
 * records launches, and a context whose main endpoint is "tqllauncher-7.0". Other processes appear
 * only as InterAppStreams opened under their names and read through their mailslots. Traffic from
 * peers is written into the own mailslot with deliver, and pumpAll then lets the endpoints handle
 * it.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/mailslot.h"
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
using QvObjects::VortelTalkContext;
using Message = QvObjects::VortelTalk::Message;
using MsgHandler = QvObjects::VortelTalk::MsgHandler;
using QvObjects::VortelTalkData::MessageGlobals;
using QvObjects::VortelTalkData::MessageQueue;

// What a handler saw.
struct Call {
  int code;
  std::string type;
  uint32_t serial;
  // The three serials are copied from receivedSerial, resultSerial and errorSerial of the handled
  // message, so a test can see how a reply was presented to the handler.
  int received;
  int result;
  int error;
  std::string body;
};

// A handler whose calls land in a vector that the test owns and reads afterwards; the vector must
// outlive the handler, since the endpoint keeps the handler after setHandler or addHandler.
class RecordingHandler : public MsgHandler {
 public:
  RecordingHandler(const char* type, int serial, std::vector<Call>* calls)
      : type_(type), serial_(serial), calls_(calls) {}
  // The call is recorded before anything else, so a throwing action still counts as a call, which
  // DispatchRepliesByOutcome relies on when it expects three calls.
  int handle(int code, Message* m, QoString* result) override {
    calls_->push_back(
        {code, m->type.c_str(), m->serialNumber, m->receivedSerial, m->resultSerial, m->errorSerial, m->body.c_str()});
    // When an action is set it decides both the result text and the return value; answer and
    // outcome are then ignored.
    if (action) return action(m, result);
    // The endpoint may pass no result slot, so the answer is written only when one is given.
    if (result != nullptr) *result = answer.c_str();
    return outcome;
  }
  QoString getType() override { return QoString(type_.c_str()); }
  int getSerial() override { return serial_; }
  // Changes the serial after registration; the endpoint does not re-sort or replace anything,
  // which OldestOfTwoGeneralHandlersIsTheFallback uses to get two general handlers side by side.
  void setSerial(int serial) { serial_ = serial; }

  std::string answer = "ok";
  int outcome = 0;
  std::function<int(Message*, QoString*)> action;

 private:
  std::string type_;
  int serial_;
  // Not owned: it points at a vector living in the test body.
  std::vector<Call>* calls_;
};

class EndpointTest : public vttest::VtTest {
 protected:
  // The base setup runs first, then the connector and context are made before the main endpoint,
  // which is registered as the context's main, so diagnostics mark it "(main)".
  void SetUp() override {
    VtTest::SetUp();
    connector_ = installConnector();
    context_ = makeContext();
    own_ = new VortelTalk("tqllauncher-7.0");
    context_->setMain(own_);
  }

  // A process of its own, seen only through its mailslot.
  std::unique_ptr<InterAppStream> peer(const char* name) {
    // Opening a stream under a name is what makes that name count as a running process, so sends
    // to it are written directly and nothing is launched; EXPECT is used because gtest's ASSERT
    // macros only work in functions returning void.
    auto stream = std::make_unique<InterAppStream>(name);
    EXPECT_TRUE(stream->isOpen()) << name;
    return stream;
  }

  // Every message waiting in a peer's mailslot, in order.
  static std::vector<std::unique_ptr<Message>> readAll(InterAppStream& stream) {
    return vttest::readAllMessages(stream);
  }

  // Writes a message from a peer into the own endpoint's mailslot.
  static void deliver(Message& m, const char* to = "tqllauncher-7.0") {
    // An ASSERT failure here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(vttest::deliverMessage(m, kUserId, to));
  }

  // Every peer message names "tqlpeer-1.0" as sender and carries "work();", the body the
  // descriptor test checks for.
  static Message fromPeer(const char* type, uint32_t serial, const char* responseRequest = "") {
    Message m;
    m.target = "tqllauncher-7.0";
    m.sender = "tqlpeer-1.0";
    m.type = type;
    m.serialNumber = serial;
    m.responseRequest = responseRequest;
    m.body = "work();";
    return m;
  }

  // Runs the pump until nothing is left to handle.
  void pumpAll() {
    // Stops once a pump reports nothing handled; the cap of 50 passes keeps a pump that keeps
    // reporting work from hanging the test.
    for (int i = 0; i < 50 && VortelTalk::pump(3); ++i) {
    }
  }

  vttest::FakeConnector* connector_ = nullptr;
  VortelTalkContext* context_ = nullptr;
  VortelTalk* own_ = nullptr;
};

// Checks name handling: queue names are "/messages/<main>/<endpoint>/in" or "/out", the
// diagnostics prefix is put before every path, and a name with path characters leaves the
// specifier empty.
TEST_F(EndpointTest, IdentityAndQueueNames) {
  EXPECT_STREQ(own_->getSpecifier().c_str(), "tqllauncher-7.0");
  EXPECT_EQ(own_->getContext(), context_);
  QoString out;
  own_->getDiagnostics(out, "/x");
  EXPECT_TRUE(out.startsWith("/x/tqllauncher-7.0;1;tqllauncher-7.0;(main);\n"));
  EXPECT_TRUE(out.contains("/x/tqllauncher-7.0/in;1;Incoming;0;\n/x/tqllauncher-7.0/out;1;Outgoing;0;\n"));
  EXPECT_STREQ(own_->incomingQueue()->getName().c_str(), "/messages/tqllauncher-7.0/tqllauncher-7.0/in");
  VortelTalk grouped("tqllauncher-7.0#grp");
  EXPECT_STREQ(grouped.outgoingQueue()->getName().c_str(), "/messages/tqllauncher-7.0/tqllauncher-7.0#grp/out");
  // A taken name falls back to the first free instance.
  VortelTalk second("TQLLauncher-7.0");
  // The clash is found regardless of case: "TQLLauncher-7.0" collides with own_'s lowercase name,
  // and the name handed out is lowercase as well.
  EXPECT_STREQ(second.getSpecifier().c_str(), "tqllauncher_1-7.0");
  VortelTalk bad("../evil");
  EXPECT_STREQ(bad.getSpecifier().c_str(), "");
}

// A Quorvel with an empty body is refused before a serial is assigned, so serialNumber stays 0,
// and no Error reply is queued even though "Error" was requested.
TEST_F(EndpointTest, EmptyQuorvelIsDroppedWithoutAWord) {
  Message m;
  m.target = "tqleditor-7.0";
  m.sender = "tqllauncher-7.0";
  m.responseRequest = "Error";
  EXPECT_FALSE(own_->send(&m, true, 0, nullptr));
  EXPECT_EQ(m.serialNumber, 0u);
  EXPECT_TRUE(own_->incomingQueue()->isEmpty());
  EXPECT_TRUE(connector_->launches.empty());
}

// Each failing send returns false and puts an Error reply with Error-Code 59 into the sender's own
// incoming queue. The reply's errorSerial is the serial that send assigned to the message, and
// nothing is left in the outgoing queue.
TEST_F(EndpointTest, SendFailuresAnswerWithErrors) {
  struct Case {
    const char* name;
    const char* target;
    bool allowLaunch;
    bool launchSucceeds;
    const char* body;
  };
  // Three hundred characters is past the length a specifier may have, so it is refused like the
  // name with bad characters.
  static const std::string tooLong(300, 'a');
  const Case cases[] = {
      {"bad characters", "../tqleditor", true, true, "ERROR: INVALID SPECIFIER"},
      {"too long", tooLong.c_str(), true, true, "ERROR: INVALID SPECIFIER"},
      {"launch suppressed", "tqleditor-7.0", false, true, "ERROR: LAUNCHING IS SUPPRESSED"},
      {"launch failed", "tqleditor-7.0", true, false, "ERROR: TARGET COULD NOT BE LAUNCHED"},
  };
  // Registering the app gives the connector something to launch; launchSucceeds is then set per
  // case to choose between the last two outcomes.
  connector_->apps.push_back({"tqleditor-7.0", "/opt/tqleditor", 0});
  for (const Case& c : cases) {
    connector_->launchSucceeds = c.launchSucceeds;
    Message m;
    m.target = c.target;
    m.sender = "tqllauncher-7.0";
    m.body = "x();";
    m.responseRequest = "Error";
    EXPECT_FALSE(own_->send(&m, c.allowLaunch, 0, nullptr)) << c.name;
    // The reply is already there when send returns; no pump is needed.
    std::unique_ptr<Message> reply(own_->incomingQueue()->dequeue(-1));
    ASSERT_NE(reply, nullptr) << c.name;
    EXPECT_STREQ(reply->type.c_str(), "Error") << c.name;
    EXPECT_STREQ(reply->body.c_str(), c.body) << c.name;
    EXPECT_STREQ(reply->getHeader("Error-Code").c_str(), "59") << c.name;
    EXPECT_EQ(reply->errorSerial, static_cast<int>(m.serialNumber)) << c.name;
    EXPECT_TRUE(own_->outgoingQueue()->isEmpty()) << c.name;
  }
}

// A send to a running peer returns true at once. The target is lowercased, an empty sender is
// filled with the own name, and " Processed" is appended to the requested responses.
TEST_F(EndpointTest, DirectWriteToARunningPeer) {
  auto editor = peer("tqleditor-7.0");
  Message m;
  m.target = "TQLEditor-7.0";
  m.body = "new_file('full');";
  m.responseRequest = "Result";
  // Read before send, because send takes this number for the message.
  const uint32_t expected = context_->peekSerialNumber();
  EXPECT_TRUE(own_->send(&m, true, 0, "-noparams"));
  EXPECT_EQ(m.serialNumber, expected);
  auto got = readAll(*editor);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0]->responseRequest.c_str(), "Result Processed");
  EXPECT_STREQ(got[0]->target.c_str(), "tqleditor-7.0");
  EXPECT_STREQ(got[0]->sender.c_str(), "tqllauncher-7.0");
  EXPECT_STREQ(got[0]->body.c_str(), "new_file('full');");
  EXPECT_FALSE(got[0]->isRejected());
  EXPECT_TRUE(connector_->launches.empty());
}

// A body of the mailslot's full size, plus headers, cannot be turned into one datagram, so the
// send fails with an Error reply, nothing is queued or launched, and the peer reads nothing.
TEST_F(EndpointTest, AMessageTooLargeForTheMailslotsFailsAtOnce) {
  auto editor = peer("tqleditor-7.0");
  // Created before the in-process send below, so the target already exists in this process.
  VortelTalk local("tqlorganizer-7.0");
  const std::string huge(platform::mailslot::kMaxMessageSize, 'h');
  Message m;
  m.target = "tqleditor-7.0";
  m.sender = "tqllauncher-7.0";
  m.body = huge.c_str();
  m.responseRequest = "Error";
  EXPECT_FALSE(own_->send(&m, true, 0, nullptr));
  EXPECT_FALSE(own_->hasOutgoing());
  EXPECT_TRUE(connector_->launches.empty());
  std::unique_ptr<Message> reply(own_->incomingQueue()->dequeue(-1));
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->body.c_str(), "ERROR: CAN'T STREAM MESSAGE TO STRING");
  EXPECT_TRUE(readAll(*editor).empty());
  // Inside the process no mailslot is involved.
  m.target = "tqlorganizer-7.0";
  m.responseRequest = "";
  // The same oversized message reaches an endpoint of this process whole, as the body length check
  // shows.
  EXPECT_TRUE(own_->send(&m, false, 0, nullptr));
  std::unique_ptr<Message> got(local.incomingQueue()->dequeue(-1));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->body.length(), static_cast<int>(huge.size()));
}

// For a target that is not running but can be launched, send returns false, starts one launch with
// the given parameters and keeps the message queued until the target appears.
TEST_F(EndpointTest, LaunchQueueAndSendLater) {
  connector_->apps.push_back({"tqleditor-7.0", "/opt/tqleditor", 0});
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "one();";
  EXPECT_FALSE(own_->send(&m, true, 0, "-noparams"));
  ASSERT_EQ(connector_->launches.size(), 1u);
  EXPECT_EQ(connector_->launches[0].specifier, "tqleditor-7.0");
  EXPECT_EQ(connector_->launches[0].params, "") << "-noparams empties the command line";
  EXPECT_TRUE(own_->hasOutgoing());

  // A message for the same target waits behind the first.
  Message behind;
  behind.target = "tqleditor-7.0";
  behind.body = "two();";
  EXPECT_FALSE(own_->send(&behind, true, 0, nullptr));
  EXPECT_EQ(own_->outgoingQueue()->count(), 2);
  Message refused;
  refused.target = "tqleditor-7.0";
  refused.body = "three();";
  // With launching not allowed, a message for a target that is only waiting to be launched is not
  // queued; the count stays at 2.
  EXPECT_FALSE(own_->send(&refused, false, 0, nullptr));
  EXPECT_EQ(own_->outgoingQueue()->count(), 2);

  // Nobody reads yet: one write is tried, all stay in order, stamped.
  vttest::advanceSeconds(5);
  // The first QUEUESTAMP holds the time before the 5-second advance: queued at T, checked at T+5,
  // it reads T.
  own_->sendQueued();
  ASSERT_EQ(own_->outgoingQueue()->count(), 2);
  std::unique_ptr<Message> first(own_->outgoingQueue()->copyAt(0));
  std::unique_ptr<Message> second(own_->outgoingQueue()->copyAt(1));
  EXPECT_STREQ(first->body.c_str(), "one();");
  EXPECT_STREQ(second->body.c_str(), "two();");
  EXPECT_STREQ(first->getHeader("QUEUESTAMP").c_str(), std::to_string(vttest::nowSeconds() - 5).c_str());
  EXPECT_FALSE(second->getHeader("QUEUESTAMP").isEmpty());

  // The target is up: the next pass writes both, in order.
  auto editor = peer("tqleditor-7.0");
  own_->sendQueued();
  EXPECT_FALSE(own_->hasOutgoing());
  auto got = readAll(*editor);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_STREQ(got[0]->body.c_str(), "one();");
  EXPECT_STREQ(got[1]->body.c_str(), "two();");
}

// A send pass takes the queued messages out while it writes them and puts
// back what it could not write; meanwhile the queue must not read as empty,
// or a wait for it ends with the message still queued.
TEST_F(EndpointTest, TheOutgoingQueueNeverReadsEmptyWhileAPassRetriesIt) {
  connector_->apps.push_back({"tqleditor-7.0", "/opt/tqleditor", 0});
  auto editor = peer("tqleditor-7.0");
  // Empty writes fill the editor's mailslot until it refuses one, so every later write to it fails
  // for lack of room.
  while (platform::mailslot::write(kUserId, "tqleditor-7.0", "", 0)) {
  }
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "waits();";
  // The peer runs but its mailslot is full: the message is queued rather than refused, even with
  // launching off.
  EXPECT_FALSE(own_->send(&m, false, 0, nullptr));
  ASSERT_EQ(own_->outgoingQueue()->count(), 1);

  // Watched over a number of passes, however long they take.
  std::atomic<int> passesDone{0};
  std::atomic<bool> stop{false};
  // This thread runs passes without pause while the main thread samples the queue; both reach the
  // endpoint at once, so the test depends on the endpoint's own locking.
  std::thread passes([&] {
    while (!stop.load()) {
      own_->sendQueued();
      ++passesDone;
      // Between passes the watcher gets its turn at the lock, even when
      // both share one processor.
      std::this_thread::yield();
    }
  });
  int seenEmpty = 0;
  // A busy loop with no sleep, so the state between passes is sampled as often as possible.
  while (passesDone.load() < 10) {
    if (!own_->hasOutgoing()) ++seenEmpty;
  }
  stop = true;
  passes.join();
  EXPECT_EQ(seenEmpty, 0);
  // The mailslot is still full, so the message is still queued after all the passes.
  EXPECT_EQ(own_->outgoingQueue()->count(), 1);
}

// A running peer whose queue is full is busy, not stopped: the messages wait
// in order for room, with launching allowed or not, and nothing is launched.
TEST_F(EndpointTest, AFullQueueHoldsMessagesBackInOrder) {
  connector_->apps.push_back({"tqleditor-7.0", "/opt/tqleditor", 0});
  auto editor = peer("tqleditor-7.0");
  int filled = 0;
  while (platform::mailslot::write(kUserId, "tqleditor-7.0", "", 0)) ++filled;
  ASSERT_GT(filled, 0);
  // The target still counts as running while its mailslot refuses writes.
  EXPECT_TRUE(QvObjects::VortelTalk::Specifier("tqleditor-7.0", false).isRunning());

  const char* bodies[] = {"one();", "two();", "three();"};
  for (int i = 0; i < 3; ++i) {
    Message m;
    m.target = "tqleditor-7.0";
    m.body = bodies[i];
    m.responseRequest = "Error";
    // Only the second message is sent with launching off; all three are queued alike, with no
    // Error reply and no launch.
    EXPECT_FALSE(own_->send(&m, i != 1, 0, nullptr)) << bodies[i];
  }
  EXPECT_TRUE(connector_->launches.empty());
  EXPECT_EQ(own_->outgoingQueue()->count(), 3);
  std::unique_ptr<Message> error(own_->incomingQueue()->dequeue(-1));
  EXPECT_EQ(error, nullptr) << "no error reply: " << (error ? error->body.c_str() : "");

  // The reader catches up: the next pass writes them in their order.
  EXPECT_TRUE(readAll(*editor).empty()) << "only the empty fillers were there";
  own_->sendQueued();
  EXPECT_FALSE(own_->hasOutgoing());
  auto got = readAll(*editor);
  ASSERT_EQ(got.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(got[static_cast<size_t>(i)]->body.c_str(), bodies[i]);
}

// Three messages go straight into the outgoing queue, bypassing send, for a target that neither
// runs nor can be launched.
TEST_F(EndpointTest, ThreeQueuedMessagesOneWriteAttempt) {
  for (const char* body : {"a();", "b();", "c();"}) {
    auto* m = new Message;
    m->target = "tqlabsent-1.0";
    m->sender = "tqllauncher-7.0";
    m->body = body;
    // The queue is handed the raw pointer and the test keeps no other handle to it; copyAt below
    // returns copies, which the test owns.
    own_->outgoingQueue()->enqueue(m);
  }
  own_->sendQueued();
  ASSERT_EQ(own_->outgoingQueue()->count(), 3);
  for (int i = 0; i < 3; ++i) {
    std::unique_ptr<Message> m(own_->outgoingQueue()->copyAt(i));
    EXPECT_EQ(std::string(m->body.c_str()), std::string(1, static_cast<char>('a' + i)) + "();");
    EXPECT_TRUE(m->hasHeader("QUEUESTAMP"));
  }
  // After the retry time the pass ages them out with a notice each.
  vttest::advanceSeconds(600);
  // The test only requires the queue to be empty after two passes once the time has advanced by
  // 600 seconds.
  own_->sendQueued();
  own_->sendQueued();
  EXPECT_FALSE(own_->hasOutgoing());
}

// In-process delivery: the target's incoming queue gets a copy with "Received Processed", and the
// sender gets a "Received" right away. The acknowledgement carries the sent serial both as its own
// number and as receivedSerial, with target and sender swapped.
TEST_F(EndpointTest, InProcessDeliveryWithReceivedAcknowledgement) {
  VortelTalk editor("tqleditor-7.0");
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "x();";
  m.responseRequest = "Received";
  EXPECT_TRUE(own_->send(&m, false, 0, nullptr));
  std::unique_ptr<Message> copy(editor.incomingQueue()->dequeue(-1));
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy->body.c_str(), "x();");
  EXPECT_STREQ(copy->responseRequest.c_str(), "Received Processed");
  std::unique_ptr<Message> ack(own_->incomingQueue()->dequeue(-1));
  ASSERT_NE(ack, nullptr);
  EXPECT_STREQ(ack->type.c_str(), "Received");
  EXPECT_EQ(ack->serialNumber, m.serialNumber);
  EXPECT_EQ(ack->receivedSerial, static_cast<int>(m.serialNumber));
  EXPECT_STREQ(ack->target.c_str(), "tqllauncher-7.0");
  EXPECT_STREQ(ack->sender.c_str(), "tqleditor-7.0");
}

TEST_F(EndpointTest, WatchdogsLiveUntilTheirPeerAnswers) {
  auto editor = peer("tqleditor-7.0");
  struct Case {
    int64_t timeout;
    int64_t watchdog;
  };
  // A watchdog's timeout is one more than the message's, 30 giving 31, while a timeout of 0 gives
  // a watchdog of 60.
  for (const Case& c : {Case{30, 31}, Case{0, 60}}) {
    Message m;
    m.target = "tqleditor-7.0";
    m.body = "x();";
    m.timeout = c.timeout;
    m.responseRequest = "Timeout";
    ASSERT_TRUE(own_->send(&m, false, 0, nullptr));
    // The watchdog sits first in the sender's own incoming queue, under the serial of the message
    // it watches.
    std::unique_ptr<Message> w(own_->incomingQueue()->copyAt(0));
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(MessageQueue::isWatchdog(w.get()));
    EXPECT_EQ(w->timeout, c.watchdog);
    EXPECT_EQ(w->serialNumber, m.serialNumber);

    // A "Processed" from someone else with the same number leaves it alone.
    Message forged = fromPeer("Processed", m.serialNumber);
    forged.sender = "tqlother-1.0";
    deliver(forged);
    pumpAll();
    // Still one entry: a "Processed" with the right number from another sender leaves the watchdog
    // in place.
    EXPECT_EQ(own_->incomingQueue()->count(), 1);
    Message processed = fromPeer("Processed", m.serialNumber);
    processed.sender = "tqleditor-7.0";
    deliver(processed);
    pumpAll();
    EXPECT_TRUE(own_->incomingQueue()->isEmpty());
  }
  // Drains the requests sent in both rounds from the editor's mailslot.
  readAll(*editor);
}

TEST_F(EndpointTest, HandlerLookup) {
  std::vector<Call> calls;
  auto* older = new RecordingHandler("Quorvel", -1, &calls);
  auto* newer = new RecordingHandler("Quorvel", -1, &calls);
  auto* result7 = new RecordingHandler("Result", 7, &calls);
  auto* any7 = new RecordingHandler("", 7, &calls);
  // addHandler returns the handler it replaced, or nullptr; the replaced one goes back to the
  // caller, who releases it, as with older here.
  EXPECT_EQ(own_->addHandler(older), nullptr);
  // A handler of the same type and serial replaces the one there.
  EXPECT_EQ(own_->addHandler(newer), older);
  older->release();
  EXPECT_EQ(own_->addHandler(newer), nullptr) << "adding the same handler again changes nothing";
  EXPECT_EQ(own_->addHandler(result7), nullptr);
  // Two remain: newer, which replaced older, and result7.
  EXPECT_EQ(own_->handlerCount(), 2);

  EXPECT_EQ(own_->findHandler("Result", 7), result7);
  // Serial 8 has no handler of type Result, and no Result handler for every serial exists either,
  // so nothing is found.
  EXPECT_EQ(own_->findHandler("Result", 8), nullptr) << "no general handler of that type";
  // No Quorvel handler for serial 5 exists, so the general one with serial -1 is found.
  EXPECT_EQ(own_->findHandler("Quorvel", 5), newer);
  EXPECT_EQ(own_->findHandler("", 7), result7) << "an empty type finds any type";
  EXPECT_EQ(own_->findHandler("", 5), nullptr);

  // ("", 7) serves only lookups without a type, as the wait for a reply.
  EXPECT_EQ(own_->addHandler(any7), result7);
  result7->release();
  EXPECT_EQ(own_->findHandler("", 7), any7);
  EXPECT_EQ(own_->findHandler("Result", 7), nullptr);
  EXPECT_EQ(own_->findHandler("Quorvel", 7), newer);

  // dropSerial returns true only when it removed something; serial -1 gives false even though
  // newer is registered under -1.
  EXPECT_TRUE(own_->dropSerial(7));
  EXPECT_FALSE(own_->dropSerial(7));
  EXPECT_FALSE(own_->dropSerial(-1));
  // removeHandler hands the handler back without releasing it; the caller does.
  MsgHandler* taken = own_->removeHandler("Quorvel", -1);
  EXPECT_EQ(taken, newer);
  taken->release();
  EXPECT_EQ(own_->handlerCount(), 0);
}

TEST_F(EndpointTest, OldestOfTwoGeneralHandlersIsTheFallback) {
  std::vector<Call> calls;
  auto* first = new RecordingHandler("Quorvel", 9, &calls);
  auto* second = new RecordingHandler("Quorvel", -1, &calls);
  // Registered under serial 9, first does not replace second; setSerial then gives both serial -1
  // without the endpoint noticing.
  own_->addHandler(first);
  own_->addHandler(second);
  first->setSerial(-1);  // now both serve every serial
  // With no handler for serial 5, the oldest general handler is taken.
  EXPECT_EQ(own_->findHandler("Quorvel", 5), first);
  EXPECT_EQ(own_->findHandler("Quorvel", -1), second) << "an exact match is taken at once, newest first";
  // deleteHandler returns true for a registered handler and false once it is gone.
  EXPECT_TRUE(own_->deleteHandler(first));
  EXPECT_FALSE(own_->deleteHandler(first));
}

// A handler keyed to a request's serial serves the first reply from the request's target only, and
// is then dropped; replies from other senders and later replies go to the general handler.
TEST_F(EndpointTest, SerialHandlerServesOneReplyFromItsPeer) {
  std::vector<Call> general;
  std::vector<Call> specific;
  own_->setHandler(new RecordingHandler("Quorvel", -1, &general));
  auto editor = peer("tqleditor-7.0");

  Message request;
  request.target = "tqleditor-7.0";
  request.body = "x();";
  // The serial is set before the send, and the Result handler below is keyed to it.
  request.serialNumber = 7;
  own_->addHandler(new RecordingHandler("Result", 7, &specific));
  ASSERT_TRUE(own_->send(&request, false, 0, nullptr));
  // The request asked for nothing, so " Processed" is appended to an empty string, leaving its
  // leading space.
  EXPECT_STREQ(request.responseRequest.c_str(), " Processed") << "a pending handler wants a reply";

  // Another process answers with the same number: not ours.
  Message stray = fromPeer("Quorvel", 9);
  stray.sender = "tqlother-1.0";
  stray.resultSerial = 7;
  deliver(stray);
  pumpAll();
  EXPECT_TRUE(specific.empty());
  // The stray message names serial 7 as its result serial but comes from another process, so only
  // the general handler runs.
  ASSERT_EQ(general.size(), 1u);

  Message reply = fromPeer("Quorvel", 9);
  reply.sender = "tqleditor-7.0";
  reply.resultSerial = 7;
  reply.body = "done";
  deliver(reply);
  pumpAll();
  ASSERT_EQ(specific.size(), 1u);
  // Presented in the old style: a "Quorvel" with result serial 3, code 3.
  EXPECT_EQ(specific[0].code, 3);
  EXPECT_EQ(specific[0].type, "Quorvel");
  EXPECT_EQ(specific[0].result, 3);
  // The handler sees serial 7, the request's number, not the 9 the reply was sent under.
  EXPECT_EQ(specific[0].serial, 7u);
  EXPECT_EQ(specific[0].body, "done");
  EXPECT_EQ(own_->findHandler("Result", 7), nullptr) << "served once, then gone";

  deliver(reply);
  pumpAll();
  EXPECT_EQ(specific.size(), 1u);
  EXPECT_EQ(general.size(), 2u) << "a later reply goes to the general handler";
  readAll(*editor);
}

// The handler's return value chooses the reply. 0 gives a Result with the answer and no
// Error-Code, a nonzero value gives an Error with that value as Error-Code, and a throw gives an
// Error with body "Exception" and code -29. Only the first two are checked for a "Processed" as
// the second reply.
TEST_F(EndpointTest, DispatchRepliesByOutcome) {
  auto sender = peer("tqlpeer-1.0");
  std::vector<Call> calls;
  auto* handler = new RecordingHandler("Quorvel", -1, &calls);
  own_->setHandler(handler);
  struct Case {
    const char* name;
    int outcome;
    bool throws;
    const char* type;
    const char* body;
    const char* code;
  };
  const Case cases[] = {
      {"success", 0, false, "Result", "ok", ""},
      {"failure", 12, false, "Error", "ok", "12"},
      {"exception", 0, true, "Error", "Exception", "-29"},
  };
  uint32_t serial = 100;
  for (const Case& c : cases) {
    handler->outcome = c.outcome;
    // Cleared each round, so an action set in an earlier case does not carry over.
    handler->action = nullptr;
    if (c.throws) handler->action = [](Message*, QoString*) -> int { throw std::runtime_error("script failed"); };
    Message m = fromPeer("Quorvel", ++serial, "Result Error Processed");
    deliver(m);
    pumpAll();
    auto got = readAll(*sender);
    ASSERT_GE(got.size(), 1u) << c.name;
    EXPECT_STREQ(got[0]->type.c_str(), c.type) << c.name;
    EXPECT_STREQ(got[0]->body.c_str(), c.body) << c.name;
    EXPECT_EQ(got[0]->serialNumber, serial) << c.name;
    EXPECT_STREQ(got[0]->getHeader("Error-Code").c_str(), c.code) << c.name;
    if (!c.throws) {
      ASSERT_EQ(got.size(), 2u) << c.name;
      EXPECT_STREQ(got[1]->type.c_str(), "Processed") << c.name;
    }
  }
  // Three calls, the throwing one among them, since the handler records before it runs its action.
  EXPECT_EQ(calls.size(), 3u);
}

// Raw texts without a signature are rejected. Each one is answered with Error 53 "MESSAGE
// REJECTED" to its named sender, no handler runs, and a forged reply ends neither the pending
// handler nor the watchdog.
TEST_F(EndpointTest, RejectedMessageGetsError53AndNothingElse) {
  auto sender = peer("tqlpeer-1.0");
  std::vector<Call> calls;
  own_->setHandler(new RecordingHandler("Quorvel", -1, &calls));
  auto editor = peer("tqleditor-7.0");
  Message request;
  request.target = "tqleditor-7.0";
  request.body = "x();";
  request.responseRequest = "Timeout";
  request.timeout = 30;
  std::vector<Call> pending;
  // Keyed to the serial that send is about to assign, since request.serialNumber is left at 0.
  own_->addHandler(new RecordingHandler("Result", static_cast<int>(context_->peekSerialNumber()), &pending));
  ASSERT_TRUE(own_->send(&request, false, 0, nullptr));
  const int serial = static_cast<int>(request.serialNumber);

  // Unsigned texts from "the editor": a request, and forged replies that
  // would end our pending request.
  const char* forged[] = {"Quorvel", "Processed", "Error", "Timeout"};
  for (const char* type : forged) {
    // The Serial-Number matches the pending request, so a forged Processed, Error or Timeout would
    // end it if it were believed; Content-Length 4 covers "x();".
    std::string text = "@VT>Version:2.05\nTarget:tqllauncher-7.0\nSender:tqleditor-7.0\nType:" + std::string(type) +
                       "\nResponse-Request:Received Result Error Processed\nSerial-Number:" + std::to_string(serial) +
                       "\nContent-Length:4\n\nx();";
    ASSERT_TRUE(platform::mailslot::write(kUserId, "tqllauncher-7.0", text.data(), text.size()));
    pumpAll();
  }
  EXPECT_TRUE(calls.empty()) << "no handler runs for a rejected message";
  EXPECT_TRUE(pending.empty());
  EXPECT_NE(own_->findHandler("Result", serial), nullptr) << "forged replies do not drop pending handlers";
  EXPECT_EQ(own_->incomingQueue()->count(), 1) << "nor the watchdog";
  auto replies = readAll(*editor);
  // Five messages: the request itself, then one error for each of the four rejected texts.
  ASSERT_EQ(replies.size(), 5u) << "the request, then one error each";
  for (size_t i = 1; i < replies.size(); ++i) {
    EXPECT_STREQ(replies[i]->type.c_str(), "Error");
    EXPECT_STREQ(replies[i]->body.c_str(), "ERROR: MESSAGE REJECTED");
    EXPECT_STREQ(replies[i]->getHeader("Error-Code").c_str(), "53");
  }
}

// A handler removes itself while it runs. The test requires it to stay usable until handle
// returns, so its answer still reaches the sender as the Result body, and afterwards no handler is
// left.
TEST_F(EndpointTest, HandlerMayDeleteItselfWhileRunning) {
  std::vector<Call> calls;
  auto* handler = new RecordingHandler("Quorvel", -1, &calls);
  VortelTalk* endpoint = own_;
  handler->answer = "still here";
  handler->action = [endpoint, handler](Message*, QoString* result) {
    EXPECT_TRUE(endpoint->deleteHandler(handler));
    *result = handler->answer.c_str();  // its own state is still alive
    return 0;
  };
  own_->setHandler(handler);
  auto sender = peer("tqlpeer-1.0");
  Message m = fromPeer("Quorvel", 5, "Result");
  deliver(m);
  pumpAll();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(own_->handlerCount(), 0);
  auto got = readAll(*sender);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0]->body.c_str(), "still here");
}

// A handler deletes the endpoint it serves from inside handle; afterwards the context holds one
// endpoint, the main one.
TEST_F(EndpointTest, HandlerMayDeleteItsEndpoint) {
  std::vector<Call> calls;
  auto* handler = new RecordingHandler("Quorvel", -1, &calls);
  auto* doomed = new VortelTalk("tqldoomed-1.0");
  handler->answer = "after";
  handler->action = [doomed, handler](Message*, QoString* result) {
    delete doomed;
    *result = handler->answer.c_str();  // the handler outlives its endpoint's end
    return handler->outcome;
  };
  doomed->setHandler(handler);
  Message m = fromPeer("Quorvel", 5, "Result Processed");
  m.target = "tqldoomed-1.0";
  deliver(m, "tqldoomed-1.0");
  pumpAll();
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_EQ(context_->endpointCount(), 1);
}

TEST_F(EndpointTest, DatagramsAreReadOneAtATime) {
  std::vector<Call> calls;
  own_->setHandler(new RecordingHandler("Quorvel", -1, &calls));
  // Verification is turned off, so the unsigned raw datagrams below are accepted rather than
  // rejected as in RejectedMessageGetsError53AndNothingElse.
  MessageGlobals::get()->setVerify(false);
  // A length that runs past its datagram, an embedded NUL, then a normal one.
  const std::string greedy = "Target:tqllauncher-7.0\nSender:tqlpeer-1.0\nContent-Length:5000\n\nfirst";
  // The explicit length 65 keeps the string from stopping at the NUL: 23 bytes of target line, 19
  // of sender, 18 of length line and blank line, then the 5 body bytes.
  const std::string withNul = std::string("Target:tqllauncher-7.0\nSender:tqlpeer-1.0\nContent-Length:5\n\nab\0cd", 65);
  const std::string two =
      "Target:tqllauncher-7.0\nSender:tqlpeer-1.0\nContent-Length:3\n\none\n"
      "Target:tqllauncher-7.0\nSender:tqlpeer-1.0\nContent-Length:3\n\ntwo";
  for (const std::string* d : {&greedy, &withNul, &two}) {
    ASSERT_TRUE(platform::mailslot::write(kUserId, "tqllauncher-7.0", d->data(), d->size()));
  }
  pumpAll();
  // Four calls from three datagrams: a Content-Length past the end of a datagram takes only what
  // is there, and the third datagram holds two messages back to back.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].body, "first");
  // Call keeps the body through c_str, so the recorded text ends at the NUL.
  EXPECT_EQ(calls[1].body, "ab");
  EXPECT_EQ(calls[2].body, "one");
  EXPECT_EQ(calls[3].body, "two");
}

TEST_F(EndpointTest, TheDescriptorTurnsReadableWhenAMessageArrives) {
  std::vector<Call> calls;
  own_->setHandler(new RecordingHandler("Quorvel", -1, &calls));
  pollfd waiting{own_->getDescriptor(), POLLIN, 0};
  ASSERT_GE(waiting.fd, 0);
  // A zero timeout returns 0 at once while nothing waits.
  EXPECT_EQ(poll(&waiting, 1, 0), 0);
  // One writer, as a peer application keeps: the second message comes over
  // the connection made for the first, and must wake the loop as well.
  platform::mailslot::Writer writer(kUserId);
  for (size_t n = 1; n <= 2; ++n) {
    QvObjects::QoString text;
    ASSERT_TRUE(fromPeer("Quorvel", 7).toString(text));
    ASSERT_TRUE(writer.write("tqllauncher-7.0", text.c_str(), static_cast<size_t>(text.length()), 0));
    // An event loop blocked on it wakes; the bound only stops a hang.
    ASSERT_EQ(poll(&waiting, 1, 60000), 1) << "message " << n;
    pumpAll();
    ASSERT_EQ(calls.size(), n);
    EXPECT_EQ(calls.back().body, "work();");
    // Quiet again after the pump, so the next message must make the descriptor readable anew.
    EXPECT_EQ(poll(&waiting, 1, 0), 0);
  }
  // An endpoint without a stream has none.
  VortelTalk bad("../evil");
  // A name with path characters gives an endpoint without a stream, whose descriptor is -1.
  EXPECT_EQ(bad.getDescriptor(), -1);
}

TEST_F(EndpointTest, IgnoreMessagesFromOutsideAreDropped) {
  Message m = fromPeer("Ignore", 5, "Timeout");
  m.target = m.sender = "tqllauncher-7.0";
  m.timeout = 100;
  deliver(m);
  // The "Ignore" datagram is read but not kept: the incoming queue stays empty, with no watchdog
  // or other entry despite its timeout.
  own_->processIncoming(-1, false);
  EXPECT_TRUE(own_->incomingQueue()->isEmpty());
}

// An event loop waits on the endpoint's descriptor: readable while a
// datagram waits for the endpoint, quiet again once a pump has taken it;
// it follows the endpoint to a new name, and an endpoint without a mailslot
// has none.
TEST_F(EndpointTest, TheDescriptorTurnsReadableWhileAMessageWaits) {
  std::vector<Call> calls;
  own_->setHandler(new RecordingHandler("Quorvel", -1, &calls));
  const auto readable = [](int descriptor) {
    pollfd waiting{descriptor, POLLIN, 0};
    return poll(&waiting, 1, 0) == 1 && (waiting.revents & POLLIN) != 0;
  };
  const int descriptor = own_->getDescriptor();
  ASSERT_GE(descriptor, 0);
  EXPECT_FALSE(readable(descriptor));
  Message m = fromPeer("Quorvel", 7);
  deliver(m);
  EXPECT_TRUE(readable(descriptor));
  pumpAll();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(readable(descriptor));

  ASSERT_TRUE(own_->setSpecifier("tqlrenamed-7.0"));
  // Read again after the rename, as the descriptor may change with the new name.
  const int renamed = own_->getDescriptor();
  ASSERT_GE(renamed, 0);
  deliver(m, "tqlrenamed-7.0");
  EXPECT_TRUE(readable(renamed));

  VortelTalk unnamed("../evil");
  EXPECT_EQ(unnamed.getDescriptor(), -1);
}

TEST_F(EndpointTest, AutoInitEndpointOwnsTheLibrary) {
  // Starts without the fixture's context, so the endpoint below must create one itself.
  QvObjects::setCurrentContext(nullptr);
  QvObjects::resetSetup();
  {
    // The third argument true makes the endpoint set up the library, become the main endpoint of
    // the new context and, at the end of the scope, end the library again.
    VortelTalk launcher("tqllauncher-7.0", nullptr, true);
    VortelTalkContext* context = VortelTalk::currentContext();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->getMain(), &launcher);
    EXPECT_STREQ(VortelTalk::getOwnSpecifier().c_str(), "tqllauncher-7.0");
    QoString out;
    launcher.getDiagnostics(out, "");
    EXPECT_TRUE(out.contains("(main, init() hasn't been called)"));
  }
  EXPECT_EQ(VortelTalk::currentContext(), nullptr) << "its last endpoint ended the library";
}

// Endpoints come and go on this thread while the background thread and a
// second pumping thread serve them; none may use what another freed.
TEST_F(EndpointTest, EndpointsDeletedWhileOtherThreadsWork) {
  QvObjects::setCurrentContext(nullptr);
  // Background threads are enabled before the context is made, so the context is created with them
  // running.
  VortelTalkContext::setBackgroundThreadsEnabled(true);
  VortelTalkContext* context = makeContext("tqlstress-1.0");
  auto* main = new VortelTalk("tqlstress-1.0");
  context->setMain(main);
  std::atomic<bool> done{false};
  std::thread pumper([&] {
    while (!done) VortelTalk::pump(3, context);
  });
  for (int round = 0; round < 200; ++round) {
    // Each round the new endpoint has an unread datagram in its mailslot and a message in its
    // outgoing queue for a target that is absent, so other threads may be busy with both when it
    // is deleted.
    auto* endpoint = new VortelTalk("tqlchurn-1.0");
    Message m;
    m.target = "tqlchurn-1.0";
    m.sender = "tqlstress-1.0";
    m.body = "x();";
    m.responseRequest = "Timeout Received";
    QoString text;
    m.toString(text);
    // The result is not checked; whether the datagram is read before the endpoint goes does not
    // matter here.
    platform::mailslot::write(kUserId, "tqlchurn-1.0", text.c_str(), static_cast<size_t>(text.length()));
    auto* queued = new Message;
    queued->target = "tqlabsent-1.0";
    queued->sender = "tqlchurn-1.0";
    queued->body = "y();";
    queued->responseRequest = "Timeout";
    endpoint->outgoingQueue()->enqueue(queued);
    // Every fourth round sleeps 1 ms, giving the other threads time to reach the new endpoint
    // before it is deleted.
    if (round % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delete endpoint;
  }
  done = true;
  pumper.join();
  // Only the main endpoint remains after all 200 rounds.
  EXPECT_EQ(context->endpointCount(), 1);
}

// One thread sends while another runs queued passes, against a reader that
// lags behind; a third and fourth thread read the own mailslot at once. Each
// side keeps the order of the messages.
TEST_F(EndpointTest, OrderHoldsWhileThreadsSendPassAndReadAtOnce) {
  constexpr int kCount = 300;
  auto editor = peer("tqleditor-7.0");
  std::atomic<bool> sent{false};
  std::vector<std::string> arrived;
  std::thread reader([&] {
    // A 120-second bound keeps either thread from hanging if messages go missing; arrived is
    // touched only by the reader until it is joined.
    const double limit = QvObjects::getMonotonicMs() + 120000;
    while (static_cast<int>(arrived.size()) < kCount && QvObjects::getMonotonicMs() < limit) {
      if (!editor->waitForMessage(100)) continue;
      for (auto& m : readAll(*editor)) arrived.push_back(m->body.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // lag behind
    }
  });
  std::thread passes([&] {
    const double limit = QvObjects::getMonotonicMs() + 120000;
    while ((!sent || own_->hasOutgoing()) && QvObjects::getMonotonicMs() < limit) own_->sendQueued();
  });
  for (int i = 0; i < kCount; ++i) {
    Message m;
    m.target = "tqleditor-7.0";
    m.body = std::to_string(i).c_str();
    // Launching is off, so a message the lagging reader has no room for is queued and left to the
    // passes thread.
    own_->send(&m, false, 0, nullptr);
  }
  sent = true;
  passes.join();
  reader.join();
  ASSERT_EQ(static_cast<int>(arrived.size()), kCount);
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(arrived[static_cast<size_t>(i)], std::to_string(i));

  std::thread writer([] {
    for (int i = 0; i < kCount; ++i) {
      Message m = fromPeer("Quorvel", static_cast<uint32_t>(i + 1));
      m.body = std::to_string(i).c_str();
      QoString text;
      m.toString(text);
      // Retries every millisecond while the own mailslot is full.
      while (!platform::mailslot::write(kUserId, "tqllauncher-7.0", text.c_str(), static_cast<size_t>(text.length()))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  // Two threads run this at once, each moving datagrams into the incoming queue until 300 are
  // there; no handler is set, so they stay queued for the order check.
  const auto drain = [&] {
    const double limit = QvObjects::getMonotonicMs() + 120000;
    while (own_->incomingQueue()->count() < kCount && QvObjects::getMonotonicMs() < limit) {
      own_->processIncoming(-1, false);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  };
  std::thread first(drain);
  std::thread second(drain);
  writer.join();
  first.join();
  second.join();
  ASSERT_EQ(own_->incomingQueue()->count(), kCount);
  for (int i = 0; i < kCount; ++i) {
    std::unique_ptr<Message> m(own_->incomingQueue()->dequeue(-1));
    ASSERT_NE(m, nullptr);
    ASSERT_STREQ(m->body.c_str(), std::to_string(i).c_str()) << "arrival order";
  }
}

}  // namespace
