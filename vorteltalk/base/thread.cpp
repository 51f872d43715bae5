/*
 * Runs a Thread's body on a std::thread and keeps its done and wake events as flags in ThreadData,
 * under one mutex and one condition variable. procedure records the thread id, runs onStart and
 * run, turns any exception into a status, calls onEnd and then sets done. joinFor waits on done
 * and only then joins. sleep waits on woken and clears it, so a wake sent before a sleep makes
 * that sleep return at once.
 */
#include "vorteltalk/base/thread.h"

#include <cfenv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/thread_id.h"

namespace QvObjects {

class ThreadData : public QoHeap {
 public:
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;
  // The done event stays signalled once set, so a second join returns too.
  bool done = false;
  // The wake event resets when a sleeper takes it.
  bool woken = false;
};

Thread::Thread() : data_(new ThreadData) {}

Thread::~Thread() {
  ObjectLock lock(this);
  if (data_->thread.joinable()) {
    bool done;
    {
      std::lock_guard<std::mutex> guard(data_->mutex);
      done = data_->done;
    }
    // A finished thread is joined; one still running is detached instead of waited for.
    if (done) data_->thread.join();
    else data_->thread.detach();
  }
  delete data_;
}

bool Thread::start() {
  ObjectLock lock(this);
  // A second start, or a start after creation failed, returns false.
  if (status_.load() != kStatusOk || data_->started) return false;
  try {
    data_->thread = std::thread([this] { procedure(); });
  } catch (const std::system_error&) {
    status_ = kStatusNotCreated;
    return false;
  }
  data_->started = true;
  return true;
}

void Thread::procedure() {
  threadId_ = static_cast<unsigned>(platform::thread::currentId());
  running_ = true;
  try {
    onStart();
    run();
  } catch (const std::bad_alloc&) {
    // The floating-point exception flags are cleared after a throw, so a failed body does not
    // leave them raised.
    std::feclearexcept(FE_ALL_EXCEPT);
    status_ = kStatusOutOfMemory;
  } catch (...) {
    std::feclearexcept(FE_ALL_EXCEPT);
    status_ = kStatusException;
  }
  running_ = false;
  onEnd();
  {
    std::lock_guard<std::mutex> guard(data_->mutex);
    // done is set under the mutex before the notify, so a waiter testing its predicate cannot miss
    // it.
    data_->done = true;
  }
  data_->changed.notify_all();
}

bool Thread::join() { return joinFor(kJoinLimitMs); }

bool Thread::joinFor(unsigned ms) {
  bool done;
  {
    std::unique_lock<std::mutex> guard(data_->mutex);
    if (!data_->started) return false;
    done = data_->changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return data_->done; });
  }
  std::this_thread::yield();
  if (done) {
    ObjectLock lock(this);
    // A thread cannot join its own std::thread, so from the thread itself this only reports done.
    if (data_->thread.joinable() && data_->thread.get_id() != std::this_thread::get_id()) data_->thread.join();
  }
  return done;
}

void Thread::onStart() {}
void Thread::onEnd() {}

void Thread::sleep(unsigned ms) {
  {
    std::unique_lock<std::mutex> guard(data_->mutex);
    data_->changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return data_->woken; });
    data_->woken = false;
  }
  std::this_thread::yield();
}

bool Thread::wake() {
  {
    std::lock_guard<std::mutex> guard(data_->mutex);
    data_->woken = true;
  }
  data_->changed.notify_all();
  return true;
}

}  // namespace QvObjects
