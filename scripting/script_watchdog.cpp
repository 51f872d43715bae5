#include "scripting/script_watchdog.h"

#include <algorithm>

namespace QvScript {

ScriptWatchdog::ScriptWatchdog(std::function<void(bool)> interrupt) : interrupt_(std::move(interrupt)) {}

ScriptWatchdog::~ScriptWatchdog() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ScriptWatchdog::arm(int limitMs) {
  std::lock_guard guard(mutex_);
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(limitMs, 1));
  if (!deadlines_.empty() && deadlines_.back() < deadline) deadline = deadlines_.back();
  deadlines_.push_back(deadline);
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { run(); });
    return;
  }
  // A thread that will wake by this deadline anyway is left asleep: it then
  // finds the deadlines that are armed at that time.
  if (deadline < wakeAt_) changed_.notify_all();
}

bool ScriptWatchdog::disarm() {
  std::lock_guard guard(mutex_);
  if (deadlines_.empty()) return false;
  if (!interrupted_) {
    deadlines_.pop_back();
    return false;
  }
  const Clock::time_point now = Clock::now();
  const bool timedOut = now >= deadlines_.back();
  deadlines_.pop_back();
  // The engine runs again unless an enclosing evaluation is out of time too.
  if (deadlines_.empty() || now < deadlines_.back()) {
    interrupted_ = false;
    interrupt_(false);
    // The enclosing evaluation's deadline is to be watched again.
    if (!deadlines_.empty()) changed_.notify_all();
  }
  return timedOut;
}

void ScriptWatchdog::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (deadlines_.empty() || interrupted_) {
      wakeAt_ = Clock::time_point::max();
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point deadline = deadlines_.back();
    if (Clock::now() >= deadline) {
      interrupted_ = true;
      interrupt_(true);
      continue;
    }
    wakeAt_ = deadline;
    changed_.wait_until(lock, deadline);
  }
}

}  // namespace QvScript
