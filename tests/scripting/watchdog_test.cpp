// The time limit's watchdog on its own: its thread sleeps until the earliest
// deadline it knows of, so a nearer deadline armed while it sleeps for a
// later one, or for none, must still be kept.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "scripting/script_watchdog.h"

namespace {

using QvScript::ScriptWatchdog;

// What the watchdog asked of the engine, in order, and a wait for the next
// interruption.
class Recorder {
 public:
  std::function<void(bool)> callback() {
    return [this](bool on) {
      std::lock_guard guard(mutex_);
      calls_.push_back(on);
      changed_.notify_all();
    };
  }

  // Waits for the interruption number n (1 for the first); false when it
  // never comes. The bound only stops a test that would hang.
  bool waitForInterruption(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return interruptions() >= n; });
  }

  std::vector<bool> calls() {
    std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  int interruptions() const {
    int n = 0;
    for (const bool on : calls_) n += on ? 1 : 0;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> calls_;
};

// Ten minutes: a deadline that no test sees pass.
constexpr int kLong = 600000;

TEST(ScriptWatchdog, ANearDeadlineIsKeptWhateverTheThreadSleepsFor) {
  struct Case {
    const char* name;
    // Brings the watchdog into the state in which the short deadline is
    // armed; returns how many interruptions that took.
    std::function<int(ScriptWatchdog&, Recorder&)> before;
    // Whether a long evaluation still runs around the short one.
    bool nested;
  };
  const Case cases[] = {
      {"the first deadline", [](ScriptWatchdog&, Recorder&) { return 0; }, false},
      {"after a long deadline that ended early",
       [](ScriptWatchdog& w, Recorder&) {
         w.arm(kLong);
         EXPECT_FALSE(w.disarm());
         return 0;
       },
       false},
      {"after an interruption, when the thread waits for no deadline",
       [](ScriptWatchdog& w, Recorder& r) {
         w.arm(1);
         EXPECT_TRUE(r.waitForInterruption(1));
         EXPECT_TRUE(w.disarm());
         return 1;
       },
       false},
      {"inside a long evaluation",
       [](ScriptWatchdog& w, Recorder&) {
         w.arm(kLong);
         return 0;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    ScriptWatchdog watchdog(recorder.callback());
    const int before = c.before(watchdog, recorder);
    watchdog.arm(20);
    ASSERT_TRUE(recorder.waitForInterruption(before + 1));
    EXPECT_TRUE(watchdog.disarm());
    // The engine may run again: the outer evaluation has time left.
    std::vector<bool> expected;
    for (int i = 0; i <= before; ++i) expected.insert(expected.end(), {true, false});
    EXPECT_EQ(recorder.calls(), expected);
    if (c.nested) {
      EXPECT_FALSE(watchdog.disarm());
    }
  }
}

TEST(ScriptWatchdog, AnInnerLimitNeverOutlastsTheOuterOne) {
  Recorder recorder;
  ScriptWatchdog watchdog(recorder.callback());
  watchdog.arm(20);
  watchdog.arm(kLong);
  ASSERT_TRUE(recorder.waitForInterruption(1));
  // Both are out of time; the engine stays stopped until the outer one ends.
  EXPECT_TRUE(watchdog.disarm());
  EXPECT_EQ(recorder.calls(), std::vector<bool>{true});
  EXPECT_TRUE(watchdog.disarm());
  EXPECT_EQ(recorder.calls(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(watchdog.disarm());  // nothing armed
}

}  // namespace
