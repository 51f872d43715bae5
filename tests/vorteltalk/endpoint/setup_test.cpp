/*
 * Tests the library's set-up in several ways. It checks how the command line decides the context's
 * own specifier and its LAUNCHPARAMS key, and that a set-up runs only once per process even when
 * it fails. It also checks how the SETUPTIME key reports the set-up thread's time and the time
 * waiters spent on it. The synchronous cases call runSetupSync. The asynchronous ones install a
 * connector that blocks the set-up thread inside its first count() until the test releases it, so
 * the test can move the fake clock while the set-up is known to be in progress.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using QvObjects::VortelTalkContext;

// The set-up with background threads, so that the context has its key store
// and its name (the thread's endpoint).
class SetupTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    VortelTalkContext::setBackgroundThreadsEnabled(true);
  }

  void commandLine(const std::vector<std::string>& args) { QvObjects::setCommandLineArgsForTesting(&args); }

  // The context the set-up made, without waiting as a user of the library
  // would (that counts as the first waiter).
  static VortelTalkContext* madeContext() { return QvObjects::setupContext(); }

  // The name appears only once the context's thread has opened its endpoint. This polls every 5 ms
  // for up to 30 s of monotonic time and returns whatever name is there then, possibly empty.
  static QoString nameOf(VortelTalkContext* context) {
    const double limit = QvObjects::getMonotonicMs() + 30000;
    while (context->getName().isEmpty() && QvObjects::getMonotonicMs() < limit) QvObjects::sleepMs(5);
    return context->getName();
  }

  // Reads a key from the thread store of the context the set-up made; setupContext is used so that
  // reading does not count as waiting.
  static QoString key(const char* name) { return madeContext()->getThread()->getPingData(name); }
};

// Without a usable flag, the own specifier is the one given to the set-up. In these cases the flag
// name is matched case-sensitively, the value is lower-cased, and the =value and :N forms are
// accepted. The first of -specifier and -instance decides, so -instance 2 first yields
// tqllauncher_2-7.0. A flag with a missing or invalid value, inside a larger argument, or quoted
// is ignored. LAUNCHPARAMS always holds the arguments joined by single spaces.
TEST_F(SetupTest, CommandLineDecidesTheOwnSpecifier) {
  struct Case {
    std::vector<std::string> args;
    const char* own;
  };
  const std::vector<Case> cases = {
      {{}, "tqllauncher-7.0"},
      {{"-specifier", "tqleditor-7.0", "-nostartupscreen"}, "tqleditor-7.0"},
      {{"-specifier", "TQLEditor-7.0"}, "tqleditor-7.0"},
      {{"-instance", "2", "-specifier", "tqleditor-7.0"}, "tqllauncher_2-7.0"},
      {{"-specifier", "tqleditor-7.0", "-instance", "2"}, "tqleditor-7.0"},
      {{"-specifier", "tqleditor-7.0", "-nostartupscreen", "-instance", "3"}, "tqleditor-7.0"},
      {{"-specifier"}, "tqllauncher-7.0"},
      {{"file.jpg", "-specifier"}, "tqllauncher-7.0"},
      {{"-SPECIFIER", "tqleditor-7.0"}, "tqllauncher-7.0"},
      {{"-specifier=tqleditor-7.0"}, "tqleditor-7.0"},
      {{"-instance:4"}, "tqllauncher_4-7.0"},
      {{"a -instance 3.jpg"}, "tqllauncher-7.0"},
      {{"a -specifier evil-1.0.jpg", "b"}, "tqllauncher-7.0"},
      {{"-specifier", "not a specifier"}, "tqllauncher-7.0"},
      {{"-specifier", "-instance", "5"}, "tqllauncher-7.0"},
      {{"-instance", "x y"}, "tqllauncher-7.0"},
      {{"\"-specifier\"", "tqleditor-7.0"}, "tqllauncher-7.0"},
  };
  for (const Case& c : cases) {
    // Each case starts with no current context and a set-up that may run again. Without this
    // reset, the run-once rule would make every case after the first fail.
    QvObjects::setCurrentContext(nullptr);
    QvObjects::resetSetup();
    commandLine(c.args);
    ASSERT_TRUE(QvObjects::runSetupSync("tqllauncher-7.0"));
    ASSERT_NE(madeContext(), nullptr);
    EXPECT_STREQ(nameOf(madeContext()).c_str(), c.own) << (c.args.empty() ? "" : c.args[0]);
    std::string joined;
    for (const std::string& arg : c.args) joined += (joined.empty() ? "" : " ") + arg;
    EXPECT_EQ(key("LAUNCHPARAMS").c_str(), joined) << joined;
  }
}

// After one successful run, both the synchronous and the asynchronous call refuse a second
// specifier. The current context and the launch parameters stay those of the first run.
TEST_F(SetupTest, ASetUpRunsOnce) {
  commandLine({"-specifier", "tqleditor-7.0"});
  ASSERT_TRUE(QvObjects::runSetupSync("tqllauncher-7.0"));
  VortelTalkContext* context = VortelTalk::currentContext();
  EXPECT_FALSE(QvObjects::runSetupSync("tqlother-1.0"));
  EXPECT_FALSE(QvObjects::startSetupAsync("tqlother-1.0"));
  EXPECT_EQ(VortelTalk::currentContext(), context);
  EXPECT_STREQ(VortelTalk::getLaunchParams().c_str(), "-specifier tqleditor-7.0");
  EXPECT_FALSE(QvObjects::isSetupRunning());
}

// A 256-character specifier makes the set-up fail with no context. A later valid call is refused
// as well, because the failed run used up the one allowed run.
TEST_F(SetupTest, AnInvalidOwnSpecifierStillCountsAsARun) {
  EXPECT_FALSE(QvObjects::runSetupSync(std::string(256, 'a').c_str()));
  EXPECT_EQ(VortelTalk::currentContext(), nullptr);
  EXPECT_FALSE(QvObjects::runSetupSync("tqllauncher-7.0"));
  EXPECT_EQ(VortelTalk::currentContext(), nullptr);
}

// A synchronous set-up records thread=0ms. The first currentContext after it appends left=35ms,
// the fake time between the set-up's end and that first use. A call 1 s later leaves the key as it
// was.
TEST_F(SetupTest, SynchronousSetupTime) {
  commandLine({});
  ASSERT_TRUE(QvObjects::runSetupSync("tqllauncher-7.0"));
  EXPECT_STREQ(key("SETUPTIME").c_str(), "thread=0ms, (synchronous setup)");
  EXPECT_TRUE(key("LAUNCHPARAMS").isEmpty()) << "no arguments, no key";
  vttest::advanceSeconds(0.035);
  VortelTalk::currentContext();  // the first one to ask
  EXPECT_STREQ(key("SETUPTIME").c_str(), "thread=0ms, left=35ms");
  vttest::advanceSeconds(1);
  VortelTalk::currentContext();
  EXPECT_STREQ(key("SETUPTIME").c_str(), "thread=0ms, left=35ms") << "only the first waiter counts";
}

// A connector whose first count holds the set-up until the test lets it go.
class HoldingConnector : public vttest::FakeConnector {
 public:
  // The first call marks the connector held and entered, wakes waitUntilEntered, then blocks until
  // release(). Later calls return 0 at once. The wait gives up the mutex, so release() can take it
  // meanwhile.
  int count() override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!held_) {
      held_ = true;
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return 0;
  }
  // Returns once the set-up thread is inside count(), so the test knows the set-up is in progress.
  void waitUntilEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  // If it is called before count() is reached, count() still sets entered_ but skips the wait,
  // because released_ is already true.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Makes only the first count() block.
  bool held_ = false;
  bool entered_ = false;
  bool released_ = false;
};

class AsyncSetupTest : public SetupTest {
 protected:
  // Every asynchronous test starts with the holding connector installed and -specifier
  // tqleditor-7.0 on the command line.
  void SetUp() override {
    SetupTest::SetUp();
    holder_ = new HoldingConnector;
    QvObjects::setConnector(holder_);
    commandLine({"-specifier", "tqleditor-7.0"});
  }
  // Release must come first, or the set-up thread would stay in count() and waitForSetup could not
  // finish. This also covers a test that failed before it released.
  void TearDown() override {
    holder_->release();
    QvObjects::waitForSetup();
    SetupTest::TearDown();
  }

  HoldingConnector* holder_ = nullptr;
};

// On the fake clock, the set-up starts at 0, one waiter gives up at 100 ms, and the set-up ends at
// 400 ms. SETUPTIME then reads thread=400ms, lost=300ms, where 300 is the 400 ms end minus the
// first waiter's arrival at 100 ms.
TEST_F(AsyncSetupTest, WaitersWaitAndTheSetupTimeSaysHowLong) {
  const double start = vttest::clockMs().load();
  ASSERT_TRUE(QvObjects::startSetupAsync("tqllauncher-7.0"));
  holder_->waitUntilEntered();
  EXPECT_TRUE(QvObjects::isSetupRunning());
  EXPECT_FALSE(VortelTalk::pump(3)) << "the pump does not wait for the set-up";
  EXPECT_FALSE(QvObjects::startSetupAsync("tqllauncher-7.0"));
  EXPECT_FALSE(QvObjects::runSetupSync("tqllauncher-7.0"));

  // A waiter arrives 100 ms after the start and gives up at once.
  vttest::clockMs() = start + 100;
  // A 1 ms join limit makes this waiter time out while the set-up is still held. The limit is
  // restored right after, so the next waiter blocks normally.
  QvObjects::setSetupJoinLimitMs(1);
  EXPECT_FALSE(QvObjects::waitForSetup()) << "a join that timed out is reported";
  QvObjects::setSetupJoinLimitMs(QvObjects::Thread::kJoinLimitMs);

  // Another waits until the set-up ends 400 ms after its start.
  std::atomic<VortelTalkContext*> seen{nullptr};
  // currentContext blocks this thread until the set-up ends. The clock is set to 400 ms before the
  // release lets the set-up finish.
  std::thread waiter([&] { seen = VortelTalk::currentContext(); });
  vttest::clockMs() = start + 400;
  holder_->release();
  waiter.join();
  ASSERT_NE(seen.load(), nullptr);
  EXPECT_FALSE(QvObjects::isSetupRunning());
  EXPECT_STREQ(key("SETUPTIME").c_str(), "thread=400ms, lost=300ms");
  EXPECT_STREQ(nameOf(seen.load()).c_str(), "tqleditor-7.0");
  EXPECT_STREQ(VortelTalk::getLaunchParams().c_str(), "-specifier tqleditor-7.0");
}

// When the set-up ends at 120 ms with nobody waiting, SETUPTIME reads as for a synchronous set-up.
// The first currentContext at 155 ms then appends left=35ms, the gap between the end and the first
// use.
TEST_F(AsyncSetupTest, ASetupDoneBeforeItIsNeeded) {
  const double start = vttest::clockMs().load();
  ASSERT_TRUE(QvObjects::startSetupAsync("tqllauncher-7.0"));
  holder_->waitUntilEntered();
  vttest::clockMs() = start + 120;
  holder_->release();
  const double limit = QvObjects::getMonotonicMs() + 30000;
  while (QvObjects::isSetupRunning() && QvObjects::getMonotonicMs() < limit) QvObjects::sleepMs(5);
  ASSERT_FALSE(QvObjects::isSetupRunning());
  EXPECT_STREQ(key("SETUPTIME").c_str(), "thread=120ms, (synchronous setup)");
  vttest::clockMs() = start + 155;
  EXPECT_NE(VortelTalk::currentContext(), nullptr);
  EXPECT_STREQ(key("SETUPTIME").c_str(), "thread=120ms, left=35ms");
}

}  // namespace
