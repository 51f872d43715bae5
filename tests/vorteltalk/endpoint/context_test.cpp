/*
 * Tests the process-wide context that hands out message serial numbers and keeps the list of
 * endpoints. Endpoints made without a context join the current one, and sending a message takes
 * the next serial number from it. Replacing the current context moves the endpoints and the main
 * endpoint over and keeps the larger counter; ending or deleting a context deletes its endpoints.
 * Lookups match whole names and indexes, and diagnostics report the main endpoint's name and
 * settings. The last test runs all of this from several threads at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vorteltalk/endpoint/message_queue.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using QvObjects::VortelTalkContext;
using Message = QvObjects::VortelTalk::Message;

// Tells when its endpoint let it go.
class Witness : public VortelTalk::MsgHandler {
 public:
  // gone must outlive this handler; it is set to true when the handler is destroyed.
  explicit Witness(bool* gone) : gone_(gone) {}
  // Handles nothing; it only has to be owned and released by its endpoint.
  int handle(int, Message*, QoString*) override { return 0; }

 protected:
  // Protected, so the test cannot delete the handler itself; the flag shows that the endpoint's
  // release destroyed it.
  ~Witness() override { *gone_ = true; }

 private:
  bool* gone_;
};

class ContextTest : public vttest::VtTest {};

TEST_F(ContextTest, SerialNumbersContinueAcrossContexts) {
  VortelTalkContext* context = makeContext();
  VortelTalk own("tqllauncher-7.0");
  VortelTalk target("tqleditor-7.0");
  // Worked example: with start N, the two sends get N and N+1, and a context created later peeks
  // at N+2. The counter is shared rather than restarted.
  const uint32_t start = context->peekSerialNumber();
  Message first;
  first.target = "tqleditor-7.0";
  first.body = "1";
  Message second(first);
  ASSERT_TRUE(own.send(&first, false, 0, nullptr));
  ASSERT_TRUE(own.send(&second, false, 0, nullptr));
  EXPECT_EQ(first.serialNumber, start);
  EXPECT_EQ(second.serialNumber, start + 1);
  VortelTalkContext later("tqlother-1.0");
  EXPECT_EQ(later.peekSerialNumber(), start + 2);
}

TEST_F(ContextTest, ReplacingTheCurrentContextMovesEverything) {
  VortelTalkContext* old = makeContext();
  auto* fresh = new VortelTalkContext("tqllauncher-7.0");
  auto* main = new VortelTalk("tqllauncher-7.0");
  auto* editor = new VortelTalk("tqleditor-7.0");
  old->setMain(main);
  // The old counter is pushed six past the fresh one's, so the move has to keep the larger value.
  const uint32_t target = fresh->peekSerialNumber() + 6;
  while (old->peekSerialNumber() < target) old->nextSerialNumber();
  QvObjects::setCurrentContext(fresh);
  EXPECT_EQ(VortelTalkContext::get(), fresh);
  EXPECT_EQ(fresh->peekSerialNumber(), target) << "the larger counter wins";
  EXPECT_EQ(fresh->getMain(), main);
  // Both endpoints were created while the old context was current, and both now belong to the
  // fresh one.
  EXPECT_EQ(fresh->endpointCount(), 2);
  EXPECT_EQ(main->getContext(), fresh);
  // Still usable: a message goes from one to the other inside the process.
  Message m;
  m.target = "tqleditor-7.0";
  m.body = "x";
  EXPECT_TRUE(main->send(&m, false, 0, nullptr));
  EXPECT_EQ(m.serialNumber, target);
  // The message arrives in the editor's queue in the same process; unique_ptr frees the dequeued
  // message.
  std::unique_ptr<Message> got(editor->incomingQueue()->dequeue(-1));
  ASSERT_NE(got, nullptr);
  EXPECT_STREQ(got->body.c_str(), "x");
}

TEST_F(ContextTest, EndingTheCurrentContextDeletesItsEndpoints) {
  makeContext();
  bool gone = false;
  // The endpoint is created without being kept: only the context can delete it, and with it the
  // witness.
  new VortelTalk("tqllauncher-7.0", new Witness(&gone));
  QvObjects::setCurrentContext(nullptr);
  EXPECT_TRUE(gone);
  EXPECT_EQ(VortelTalkContext::get(), nullptr);
}

TEST_F(ContextTest, DeletingAContextDeletesItsEndpointsOnce) {
  makeContext();
  bool gone = false;
  auto* other = new VortelTalkContext("tqlother-1.0");
  // The fourth argument places the endpoint in this context, so the current context's count stays
  // 0.
  auto* endpoint = new VortelTalk("tqlother-1.0", new Witness(&gone), false, other);
  other->setMain(endpoint);
  EXPECT_EQ(endpoint->getContext(), other);
  EXPECT_EQ(other->endpointCount(), 1);
  EXPECT_EQ(VortelTalkContext::get()->endpointCount(), 0);
  delete other;
  EXPECT_TRUE(gone);
}

TEST_F(ContextTest, FindEndpointComparesWholeTexts) {
  VortelTalkContext* context = makeContext();
  VortelTalk grouped("tqleditor-7.0#grp");
  VortelTalk plain("tqlorganizer-7.0");
  // The "#grp" suffix is part of the name, so the name without it finds nothing.
  EXPECT_EQ(context->findEndpoint("tqleditor-7.0"), nullptr);
  EXPECT_EQ(context->findEndpoint("tqleditor-7.0#grp"), &grouped);
  EXPECT_EQ(VortelTalk::findEndpoint("tqlorganizer-7.0"), &plain);
  EXPECT_EQ(context->hasEndpoint(&plain), &plain);
  // Indexes follow the order of creation, and an index out of range on either side yields null.
  EXPECT_EQ(context->endpointAt(1), &plain);
  EXPECT_EQ(context->endpointAt(2), nullptr);
  EXPECT_EQ(context->endpointAt(-1), nullptr);
}

TEST_F(ContextTest, NameAndDiagnostics) {
  VortelTalkContext* context = makeContext();
  EXPECT_STREQ(context->getName().c_str(), "");
  VortelTalk main("tqllauncher-7.0#grp");
  context->setMain(&main);
  // The context's name is the main endpoint's name without the "#grp" suffix, and it is empty
  // while no main endpoint is set.
  EXPECT_STREQ(context->getName().c_str(), "tqllauncher-7.0");
  context->setLogging(true);
  QoString out;
  context->getDiagnostics(out, "/tqllauncher-7.0");
  EXPECT_TRUE(
      out.startsWith("/tqllauncher-7.0/context;1;Info;;\n/tqllauncher-7.0/context/name;0;Name;tqllauncher-7.0;\n"));
  EXPECT_TRUE(out.contains("/tqllauncher-7.0/context/logging;0;Logging:;ON;\n"));
  EXPECT_TRUE(out.contains("/context/version;0;Version;2.0;\n"));
  EXPECT_TRUE(out.contains("/context/build;0;Build;QR 3.92.198;\n"));
  EXPECT_TRUE(out.contains("/context/messages/version;0;Message Version;2.05;\n"));
  EXPECT_TRUE(out.contains("/context/messages/authentication;0;Authentication;ON;\n"));
  context->setLogging(false);
  out = "";
  context->getDiagnostics(out, "");
  EXPECT_TRUE(out.contains("/context/logging;0;Logging:;OFF;\n"));
}

// The context is shared by every thread of the process: threads that take
// serial numbers, open and close endpoints and look them up at once each get
// numbers of their own, find their own endpoints, and leave the list as it
// was.
TEST_F(ContextTest, SerialsAndEndpointsFromSeveralThreadsAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kSerials = 400;
  VortelTalkContext* context = makeContext();
  VortelTalk main("tqllauncher-7.0");
  context->setMain(&main);
  const uint32_t start = context->peekSerialNumber();
  std::vector<std::vector<uint32_t>> serials(kThreads);
  std::vector<int> found(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string name = "tqlworker" + std::to_string(t) + "-1.0";
      for (int i = 0; i < kSerials; ++i) {
        serials[size_t(t)].push_back(context->nextSerialNumber());
        // Every fortieth serial also creates, finds, reports and deletes an endpoint: 10 times per
        // thread for 400 serials.
        if (i % 40 != 0) continue;
        auto* own = new VortelTalk(name.c_str());
        if (context->findEndpoint(name.c_str()) == own && context->hasEndpoint(own) == own) ++found[size_t(t)];
        QoString diagnostics;
        context->getDiagnostics(diagnostics, "");
        delete own;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<uint32_t> all;
  for (int t = 0; t < kThreads; ++t) {
    // Within one thread the serials rise, though the threads interleave.
    EXPECT_TRUE(std::is_sorted(serials[size_t(t)].begin(), serials[size_t(t)].end())) << t;
    EXPECT_EQ(found[size_t(t)], kSerials / 40) << t;
    all.insert(all.end(), serials[size_t(t)].begin(), serials[size_t(t)].end());
  }
  std::sort(all.begin(), all.end());
  // Across the 4 threads, the 1600 serials are all different and run without gaps from start to
  // start+1599.
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a serial handed out twice";
  EXPECT_EQ(all.front(), start);
  EXPECT_EQ(all.back(), start + kThreads * kSerials - 1);
  // Every worker endpoint was deleted, so only the main endpoint remains.
  EXPECT_EQ(context->endpointCount(), 1);
  EXPECT_EQ(context->getMain(), &main);
}

}  // namespace
