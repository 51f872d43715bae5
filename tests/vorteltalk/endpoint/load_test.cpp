#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "vorteltalk/vt_fixture.h"

namespace {

// Many sender processes against one busy reader, each through a connection
// of its own: every message is handled exactly once and each sender's order
// is kept.
class LoadTest : public vttest::VtTest {
 protected:
  struct Load {
    int senders;
    int each;
    int stallAt;  // handled count at which the reader stops for 2 s; 0: never
  };

  void run(const Load& load) {
    testsupport::ChildProcess reader;
    ASSERT_TRUE(reader.start({VORTELTALK_LOAD_PEER, "receive", kUserId, kDigestKey, "tqlreader-1.0",
                              std::to_string(load.senders), std::to_string(load.each), std::to_string(load.stallAt)}));
    ASSERT_EQ(reader.readLine(), "ready");
    std::vector<std::unique_ptr<testsupport::ChildProcess>> senders;
    for (int i = 0; i < load.senders; ++i) {
      senders.push_back(std::make_unique<testsupport::ChildProcess>());
      ASSERT_TRUE(senders.back()->start({VORTELTALK_LOAD_PEER, "send", kUserId, kDigestKey,
                                         "tqlsender_" + std::to_string(i + 1) + "-1.0", "tqlreader-1.0",
                                         std::to_string(load.each), std::to_string(i), "16", "0"}));
    }
    // Generous bounds: this proves delivery, not speed.
    constexpr int kWaitMs = 240000;
    for (auto& sender : senders) {
      EXPECT_EQ(sender->readLine(kWaitMs), "ready");
      const std::string sent = sender->readLine(kWaitMs);
      EXPECT_EQ(sent.rfind("sent ", 0), 0u) << sent;
      EXPECT_EQ(sender->wait(kWaitMs), 0) << "its outgoing queue drained";
    }
    const int total = load.senders * load.each;
    EXPECT_EQ(reader.readLine(kWaitMs), "done " + std::to_string(total) + " strays 0");
    for (int i = 0; i < load.senders; ++i) {
      EXPECT_EQ(reader.readLine(kWaitMs), "from " + std::to_string(i) + " " + std::to_string(load.each) + " 1")
          << "sender " << i << ": every message once, in its order";
    }
    EXPECT_EQ(reader.wait(kWaitMs), 0);
  }
};

TEST_F(LoadTest, EightSendersToOneBusyReaderLoseNothingAndKeepOrder) { run({8, 2000, 0}); }

TEST_F(LoadTest, SixteenSendersToOneBusyReaderLoseNothingAndKeepOrder) { run({16, 1000, 0}); }

TEST_F(LoadTest, AReaderThatStopsForTwoSecondsLosesNothing) { run({8, 500, 1500}); }

}  // namespace
