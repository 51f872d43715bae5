// The time limit of script evaluations. Each evaluation arms the watchdog
// with its limit; nested evaluations (a script that calls into C++ that runs
// script again) never outlast the one around them. When a limit passes, the
// watchdog's thread interrupts the engine; the evaluation that ran out of
// time sees that when it disarms, and the engine is usable again.
//
// Arming and disarming only note the deadline: the thread sleeps until the
// earliest deadline it knows of and is woken only when a nearer one is
// armed, an interrupted engine may run again, or the watchdog ends. A
// deadline that is disarmed before it passes costs the thread one wake-up
// when it passes, not one per evaluation.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace QvScript {

class ScriptWatchdog {
 public:
  // interrupt(true) stops the engine's scripts, interrupt(false) lets them
  // run again; it is called from the watchdog's thread and from disarm.
  explicit ScriptWatchdog(std::function<void(bool)> interrupt);
  ~ScriptWatchdog();
  ScriptWatchdog(const ScriptWatchdog&) = delete;
  ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

  void arm(int limitMs);
  // Ends the innermost armed evaluation; true when it ran out of time.
  bool disarm();

 private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::function<void(bool)> interrupt_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Clock::time_point> deadlines_;
  // When the thread wakes by itself: the deadline it waits for, max while
  // it waits for a notification.
  Clock::time_point wakeAt_ = Clock::time_point::max();
  bool interrupted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace QvScript
