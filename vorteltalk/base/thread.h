// Base of the library's worker threads. A thread is prepared by its
// constructor (its events exist from then on) and runs once start is called.
#pragma once

#include <atomic>

#include "vorteltalk/base/qo_lock.h"

namespace QvObjects {

// The operating-system thread and its two events.
class ThreadData;

class Thread : public QoLockable {
 public:
  // Status codes.
  static constexpr int kStatusOk = 0;
  static constexpr int kStatusNotCreated = 32;
  static constexpr int kStatusOutOfMemory = -28;
  static constexpr int kStatusException = -29;
  // How long join waits for the thread to end.
  static constexpr unsigned kJoinLimitMs = 600000;

  Thread();
  // Neither stops nor joins: the owner does that first. A thread that is
  // still running is left to itself.
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The body; its result is not used.
  virtual int run() = 0;
  // Waits at most kJoinLimitMs for the body to end; true when it ended.
  virtual bool join();
  virtual void onStart();
  virtual void onEnd();
  // Waits up to ms on the wake event; returns early when woken.
  virtual void sleep(unsigned ms);
  virtual bool wake();
  // Starts the thread once; a thread that could not be created stays at
  // status 32.
  virtual bool start();

  int status() const { return status_.load(); }
  bool isRunning() const { return running_.load(); }
  unsigned threadId() const { return threadId_.load(); }

 protected:
  // join with a limit of its own.
  bool joinFor(unsigned ms);

 private:
  void procedure();

  ThreadData* data_;
  std::atomic<unsigned> threadId_{0};
  std::atomic<int> status_{kStatusOk};
  std::atomic<bool> running_{false};
};

}  // namespace QvObjects
