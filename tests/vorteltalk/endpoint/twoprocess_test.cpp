/*
 * Runs a real peer process and exchanges messages with it over the real transport, with the clock
 * left real in both processes. The test sends three Result requests, one with a 5000-byte body.
 * Each gets a fresh serial and a ResultCollector registered under that serial. It then pumps until
 * all results arrive and expects each body echoed with an echo: prefix in sending order. A final
 * quit message ends the peer, which must exit with status 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using vttest::ResultCollector;

using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::VortelTalk::Message;

class TwoProcessTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    // Both processes stamp messages with the real clock.
    QvObjects::setClockForTesting(nullptr);
  }
};

TEST_F(TwoProcessTest, RequestAndResultBetweenTwoApplications) {
  auto* context = makeContext();
  VortelTalk own("tqllauncher-7.0");
  context->setMain(&own);
  testsupport::ChildProcess peer;
  // The peer gets the same user id and digest key as this process and runs as tqlpeer-1.0. It
  // prints ready once it can receive.
  ASSERT_TRUE(peer.start({VORTELTALK_PEER, kUserId, kDigestKey, "tqlpeer-1.0"}));
  ASSERT_EQ(peer.readLine(), "ready");

  std::vector<std::string> results;
  const std::string big(5000, 'z');
  const std::vector<std::string> bodies = {"hello", big, "third"};
  for (const std::string& body : bodies) {
    Message m;
    m.target = "tqlpeer-1.0";
    m.body = body.c_str();
    m.responseRequest = "Result";
    m.serialNumber = context->nextSerialNumber();
    own.addHandler(new ResultCollector(static_cast<int>(m.serialNumber), &results));
    ASSERT_TRUE(own.send(&m, false, 0, nullptr));
  }
  // Results reach the collectors only while the pump runs, so this pumps every 10 ms for up to 30
  // s of monotonic time.
  const double limit = QvObjects::getMonotonicMs() + 30000;
  while (results.size() < bodies.size() && QvObjects::getMonotonicMs() < limit) {
    VortelTalk::pump(3);
    QvObjects::sleepMs(10);
  }
  ASSERT_EQ(results.size(), bodies.size());
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(results[i], "echo:" + bodies[i]);

  Message quit;
  quit.target = "tqlpeer-1.0";
  quit.body = "quit";
  ASSERT_TRUE(own.send(&quit, false, 0, nullptr));
  EXPECT_EQ(peer.wait(), 0);
}

}  // namespace
