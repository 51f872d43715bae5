/*
 * Exercises the endpoint message queue through its public calls: accepting and refusing messages,
 * the lifetime it stamps on them, expiry and the notices expiry sends back, watchdog handling,
 * retry aging, diagnostics, a size limit, destruction, and use from several threads at once. The
 * fixture's context has a main endpoint named as the requests' target and a second endpoint named
 * as their sender. Expiry notices therefore land in the sender's incoming queue, where nextNotice
 * reads them. The tests move time only with vttest::advanceSeconds, and the exact-second checks
 * depend on the clock staying still between calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vorteltalk/endpoint/message_queue.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using QvObjects::VortelTalkContext;
using Message = QvObjects::VortelTalk::Message;
using QvObjects::VortelTalkData::MessageQueue;

// A context with a main endpoint (which sends the notices) and the endpoint
// the notices go back to.
class QueueTest : public vttest::VtTest {
 protected:
  // main_ becomes the context's main endpoint because the expiry notices come from it (their
  // sender is tqllauncher-7.0). sender_ carries the name the requests give as sender, so notices
  // addressed back end up in its incoming queue.
  void SetUp() override {
    VtTest::SetUp();
    context_ = makeContext();
    main_ = new VortelTalk("tqllauncher-7.0");
    context_->setMain(main_);
    sender_ = new VortelTalk("tqleditor-7.0");
  }

  // Builds a heap request from sender_'s name to main_'s name with serial 77, timestamp 0 and no
  // timeout of its own. By default it asks for a Timeout notice; the caller hands it to a queue or
  // frees it.
  Message* request(const char* type = "Quorvel", const char* responseRequest = "Timeout") {
    auto* m = new Message;
    m->target = "tqllauncher-7.0";
    m->sender = "tqleditor-7.0";
    m->type = type;
    m->body = "script();";
    m->responseRequest = responseRequest;
    m->serialNumber = 77;
    m->timestamp = 0;
    return m;
  }

  // The notices that reached the sender, oldest first.
  std::unique_ptr<Message> nextNotice() { return std::unique_ptr<Message>(sender_->incomingQueue()->dequeue(-1)); }

  VortelTalkContext* context_ = nullptr;
  VortelTalk* main_ = nullptr;
  VortelTalk* sender_ = nullptr;
};

// Enqueue stamps the current time and a 600-second timeout on a request that set neither. It
// refuses a message without a sender, one without a target, and null, so the count stays at 1.
// findByTarget matches the whole specifier, so the bare name without its version finds nothing.
TEST_F(QueueTest, EnqueueFillsLifetimeAndRefusesIncompleteMessages) {
  MessageQueue queue;
  Message* m = request();
  ASSERT_TRUE(queue.enqueue(m));
  EXPECT_EQ(m->timestamp, vttest::nowSeconds());
  EXPECT_EQ(m->timeout, 600);

  Message noSender;
  noSender.target = "x";
  EXPECT_FALSE(queue.enqueue(&noSender));
  Message noTarget;
  noTarget.sender = "x";
  EXPECT_FALSE(queue.enqueue(&noTarget));
  EXPECT_FALSE(queue.enqueue(nullptr));
  EXPECT_EQ(queue.count(), 1);
  EXPECT_TRUE(queue.findByTarget("tqllauncher-7.0"));
  EXPECT_FALSE(queue.findByTarget("tqllauncher"));
}

// The owning overload takes the message either way. On success the queue holds the very same
// object, which dequeue returns as the raw pointer captured before the move. On refusal the queue
// disposes of it, so the test must not touch refused afterwards.
TEST_F(QueueTest, TheOwningEnqueueTakesAcceptedMessagesAndFreesRefusedOnes) {
  MessageQueue queue;
  std::unique_ptr<Message> taken(request());
  Message* const raw = taken.get();
  ASSERT_TRUE(queue.enqueue(std::move(taken)));
  auto refused = std::make_unique<Message>();
  refused->target = "x";
  // The sanitizer build reports a leak or a double free if ownership goes wrong.
  EXPECT_FALSE(queue.enqueue(std::move(refused)));
  // An empty pointer is refused in the same way as a raw null.
  EXPECT_FALSE(queue.enqueue(std::unique_ptr<Message>()));
  EXPECT_EQ(queue.count(), 1);
  std::unique_ptr<Message> out(queue.dequeue(-1));
  EXPECT_EQ(out.get(), raw);
}

// Each case queues one request with a 600-second life, checks that it survives at 599 s and goes
// at 600 s, then inspects the notice. A current-version sender (2.05) gets a Timeout notice that
// reuses the request's serial 77. An old or empty version gets a notice of the request's own type
// under a fresh serial from the context. No notice goes when TIMEOUT_DETECTOR is SENDER or when
// responseRequest lacks Timeout.
TEST_F(QueueTest, ExpiryNoticesBySenderWishAndVersion) {
  struct Case {
    const char* name;
    const char* version;
    const char* type;
    const char* responseRequest;
    const char* detector;
    bool notice;
    const char* noticeType;
    bool ownSerial;
  };
  const Case cases[] = {
      {"current version", "2.05", "Quorvel", "Timeout", nullptr, true, "Timeout", true},
      {"old version", "1.0", "MyType", "Result Timeout", nullptr, true, "MyType", false},
      {"empty version", "", "MyType", "Timeout", nullptr, true, "MyType", false},
      // An old-style notice of an empty "Quorvel" type is an empty message,
      // which is never sent.
      {"old version, plain type", "1.0", "Quorvel", "Timeout", nullptr, false, nullptr, false},
      {"sender detects", "2.05", "Quorvel", "Timeout", "SENDER", false, nullptr, false},
      {"no wish", "2.05", "Quorvel", "Result", nullptr, false, nullptr, false},
  };
  for (const Case& c : cases) {
    MessageQueue queue;
    queue.setName("/messages/q/in");
    Message* m = request(c.type);
    m->version = c.version;
    m->responseRequest = c.responseRequest;
    if (c.detector != nullptr) m->setHeader("TIMEOUT_DETECTOR", c.detector);
    ASSERT_TRUE(queue.enqueue(m));
    vttest::advanceSeconds(599);
    queue.expire();
    EXPECT_EQ(queue.count(), 1) << c.name << ": alive until its deadline";
    vttest::advanceSeconds(1);
    // Read before the expiring call, because an old-style notice takes this next serial and
    // advances the counter.
    const uint32_t nextSerial = context_->peekSerialNumber();
    queue.expire();
    EXPECT_EQ(queue.count(), 0) << c.name;
    std::unique_ptr<Message> notice = nextNotice();
    ASSERT_EQ(notice != nullptr, c.notice) << c.name;
    if (!c.notice) continue;
    EXPECT_STREQ(notice->type.c_str(), c.noticeType) << c.name;
    EXPECT_STREQ(notice->target.c_str(), "tqleditor-7.0");
    EXPECT_STREQ(notice->sender.c_str(), "tqllauncher-7.0");
    if (c.ownSerial) EXPECT_EQ(notice->serialNumber, 77u) << c.name;
    else EXPECT_EQ(notice->serialNumber, nextSerial) << c.name;
    // Exactly one notice per expired message; a second read must find nothing.
    EXPECT_EQ(nextNotice(), nullptr) << c.name;
  }
}

// A watchdog here is a self-addressed Ignore message with a Timeout request and timeout 31.
// Dequeue returns the first message that is not one. Trace: [w1, req, w2] gives req and leaves
// [w2, w1]. A second dequeue over watchdogs only returns null and leaves [w2, w1] as it was.
TEST_F(QueueTest, DequeueSkipsWatchdogsAndKeepsTheirOrder) {
  MessageQueue queue;
  auto watchdog = [](uint32_t serial) {
    auto* w = new Message;
    w->target = "tqllauncher-7.0";
    w->sender = "tqllauncher-7.0";
    w->type = "Ignore";
    w->responseRequest = "Timeout";
    w->timeout = 31;
    w->serialNumber = serial;
    return w;
  };
  queue.enqueue(watchdog(1));
  queue.enqueue(request());
  queue.enqueue(watchdog(2));
  std::unique_ptr<Message> got(queue.dequeue(-1));
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->type.c_str(), "Quorvel");
  // The watchdog passed over moved behind the one queued after it...
  std::unique_ptr<Message> first(queue.copyAt(0));
  EXPECT_EQ(first->serialNumber, 2u);
  // ... and a queue of watchdogs alone keeps its order.
  EXPECT_EQ(queue.dequeue(-1), nullptr);
  ASSERT_EQ(queue.count(), 2);
  first.reset(queue.copyAt(0));
  std::unique_ptr<Message> second(queue.copyAt(1));
  EXPECT_EQ(first->serialNumber, 2u);
  EXPECT_EQ(second->serialNumber, 1u);

  // A watchdog goes silently when its reply comes, only for its own peer.
  Message* w = watchdog(5);
  w->setHeader(MessageQueue::kPeerHeader, "tqleditor-7.0");
  queue.enqueue(w);
  EXPECT_FALSE(queue.removeWatchdog(5, "tqlorganizer-7.0"));
  EXPECT_EQ(queue.count(), 3);
  queue.removeWatchdog(5, "tqleditor-7.0");
  EXPECT_EQ(queue.count(), 2);
  queue.removeWatchdog(1, nullptr);
  EXPECT_EQ(queue.count(), 1);
  queue.removeWatchdog(-1, nullptr);
  EXPECT_EQ(queue.count(), 1);
  EXPECT_EQ(nextNotice(), nullptr);
}

// ageForRetry writes the first timestamp into QUEUESTAMP and keeps it on later calls. Within the
// lifetime it moves timestamp to now and leaves the timeout alone. At 600 s it puts the timestamp
// back to the original send time and cuts the timeout to 599. The message then counts as expired,
// since now is sent + 600 and the deadline is sent + 599.
TEST_F(QueueTest, RetryAgingTimeline) {
  Message m;
  m.timeout = 600;
  m.timestamp = vttest::nowSeconds();
  const int64_t sent = m.timestamp;
  struct Step {
    double after;  // seconds since sending
    int64_t timestamp;
    int64_t timeout;
    bool expired;
  };
  const Step steps[] = {
      {10, sent + 10, 600, false},
      {599, sent + 599, 600, false},
      {600, sent, 599, true},
  };
  // advanceSeconds is relative, so each step advances only the gap from the previous one: 10, then
  // 589, then 1.
  double elapsed = 0;
  for (const Step& s : steps) {
    vttest::advanceSeconds(s.after - elapsed);
    elapsed = s.after;
    MessageQueue::ageForRetry(&m);
    EXPECT_STREQ(m.getHeader("QUEUESTAMP").c_str(), std::to_string(sent).c_str());
    EXPECT_EQ(m.timestamp, s.timestamp) << s.after;
    EXPECT_EQ(m.timeout, s.timeout) << s.after;
    EXPECT_EQ(m.isExpired(), s.expired) << s.after;
  }
}

// With QUEUESTAMP already 700 s in the past, the timestamp becomes that stamp and the timeout is
// clamped. A timeout of 0 becomes 1, 30 stays 30, and 600 and 5000 both become 599. A negative
// timeout is left untouched.
TEST_F(QueueTest, AgingOfOtherTimeouts) {
  struct Case {
    int64_t timeout;
    int64_t aged;
  };
  const Case cases[] = {{0, 1}, {30, 30}, {600, 599}, {5000, 599}, {-5, -5}};
  for (const Case& c : cases) {
    Message m;
    m.timeout = c.timeout;
    m.setHeader("QUEUESTAMP", std::to_string(vttest::nowSeconds() - 700).c_str());
    MessageQueue::ageForRetry(&m);
    EXPECT_EQ(m.timeout, c.aged) << c.timeout;
    EXPECT_EQ(m.timestamp, vttest::nowSeconds() - 700);
  }
}

// A timeout of -1 and one of 0 both still count as live 100000 s after the timestamp. The
// exception is an Ignore message with timeout 0, which counts as expired.
TEST_F(QueueTest, ExpiryRules) {
  Message m;
  m.timestamp = vttest::nowSeconds();
  m.timeout = -1;
  vttest::advanceSeconds(100000);
  EXPECT_FALSE(m.isExpired()) << "a negative timeout never expires";
  m.timeout = 0;
  EXPECT_FALSE(m.isExpired());
  m.type = "Ignore";
  EXPECT_TRUE(m.isExpired()) << "an Ignore message without a timeout";
}

// getDiagnostics selects by path. Under a /log path it reports only the Log message (1). Under
// /messages it reports the other two, the Quorvel and the Result (2). Each entry starts with the
// given path, then msg and the serial 77.
TEST_F(QueueTest, DiagnosticsSelectLogOrOthers) {
  MessageQueue queue;
  Message* log = request("Log");
  queue.enqueue(log);
  queue.enqueue(request());
  queue.enqueue(request("Result"));
  QoString out;
  EXPECT_EQ(queue.getDiagnostics(out, "/log/x"), 1);
  out = "";
  EXPECT_EQ(queue.getDiagnostics(out, "/messages/x"), 2);
  EXPECT_TRUE(out.startsWith("/messages/x/msg77;1;"));
}

// With a limit of 3, the watchdog and serials 1 and 2 fill the queue. Queuing 3 drops 1, and
// queuing 4 drops 2. The result is the watchdog, then 3, then 4, so the oldest non-watchdog is the
// one that goes.
TEST_F(QueueTest, BoundedQueueDropsTheOldestMessage) {
  MessageQueue queue;
  queue.setLimit(3);
  auto* w = new Message;
  w->target = w->sender = "tqllauncher-7.0";
  w->type = "Ignore";
  w->responseRequest = "Timeout";
  w->timeout = 31;
  queue.enqueue(w);
  for (uint32_t serial = 1; serial <= 4; ++serial) {
    Message* m = request();
    m->serialNumber = serial;
    queue.enqueue(m);
  }
  ASSERT_EQ(queue.count(), 3);
  std::unique_ptr<Message> kept(queue.copyAt(0));
  EXPECT_TRUE(MessageQueue::isWatchdog(kept.get())) << "the watchdog outlives the flood";
  std::unique_ptr<Message> a(queue.copyAt(1));
  std::unique_ptr<Message> b(queue.copyAt(2));
  EXPECT_EQ(a->serialNumber, 3u);
  EXPECT_EQ(b->serialNumber, 4u);
  EXPECT_EQ(nextNotice(), nullptr) << "a dropped message gets no notice";
}

// Destroying a queue that still holds messages sends expiry notices to their senders. Only the
// request asking for Timeout yields one; the Result-only request yields none.
TEST_F(QueueTest, DestroyedQueueNotifiesEverySender) {
  {
    MessageQueue queue;
    queue.enqueue(request());
    queue.enqueue(request("Quorvel", "Result"));
  }
  std::unique_ptr<Message> notice = nextNotice();
  ASSERT_NE(notice, nullptr);
  EXPECT_STREQ(notice->type.c_str(), "Timeout");
  EXPECT_EQ(nextNotice(), nullptr);
}

// Endpoints fill their queues on the threads that send and pump, while the
// owner takes messages out and diagnostics read them: every message comes out
// once, in the order each thread put its own in.
TEST_F(QueueTest, ThreadsFillingTakingAndReadingAtOnceLoseNothing) {
  constexpr int kProducers = 3;
  constexpr uint32_t kEach = 100;
  MessageQueue queue;
  // Counts producers still running. The consumer stops only once it is zero and every accepted
  // message has been taken, so messages queued just before the last decrement are still drained.
  std::atomic<int> producing{kProducers};
  std::atomic<uint32_t> accepted{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (uint32_t n = 0; n < kEach; ++n) {
        auto m = std::make_unique<Message>();
        m->target = "tqllauncher-7.0";
        m->sender = "tqleditor-7.0";
        m->type = "Quorvel";
        m->body = std::to_string(p).c_str();
        m->serialNumber = n;
        // accepted counts only successful enqueues, because the consumer's end condition compares
        // against it.
        if (queue.enqueue(std::move(m))) ++accepted;
      }
      --producing;
    });
  }
  std::atomic<bool> reading{true};
  // The reader thread calls the read-only accessors while the queue changes under it. It stops
  // after 200 rounds or when reading is cleared.
  threads.emplace_back([&] {
    // Diagnostics format every message: a few of them are enough.
    for (int round = 0; round < 200 && reading.load(); ++round) {
      std::unique_ptr<Message> first(queue.copyAt(0));
      (void)queue.findByTarget("tqllauncher-7.0");
      (void)queue.count();
      QoString out;
      if (round % 50 == 0) queue.getDiagnostics(out, "/messages/x");
      std::this_thread::yield();
    }
  });
  // next[p] is the serial expected next from producer p. The producer index travels in the body so
  // the consumer can tell the streams apart.
  std::vector<uint32_t> next(kProducers, 0);
  uint32_t taken = 0;
  bool ordered = true;
  while (producing.load() > 0 || taken < accepted.load()) {
    std::unique_ptr<Message> m(queue.dequeue(-1));
    if (!m) {
      std::this_thread::yield();
      continue;
    }
    ++taken;
    const int p = std::stoi(m->body.c_str());
    // ordered stays true only if each producer's serials arrive as 0, 1, 2 and so on, with none
    // skipped or repeated.
    ordered = ordered && m->serialNumber == next[size_t(p)];
    next[size_t(p)] = m->serialNumber + 1;
  }
  // Stops the reader early if it has not used up its rounds; it must end before the joins below
  // can return.
  reading = false;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(accepted.load(), kProducers * kEach);
  EXPECT_EQ(taken, kProducers * kEach);
  EXPECT_TRUE(ordered);
  EXPECT_TRUE(queue.isEmpty());
  // None of these requests asked for a Timeout notice, so the sender must have none.
  EXPECT_EQ(nextNotice(), nullptr);
}

}  // namespace
