// Named pipes planted where a program expects a file, and a watchdog that
// keeps a test from hanging should the program wait on one after all.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Makes a named pipe at the path (its folder must exist); false when it
// cannot be made.
inline bool plantFifo(const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }

// Runs `body`, which must never wait on the named pipes at `fifos`. Should it
// wait after all (the fault it tests for has come back), the other end of
// each pipe is opened and closed again after a generous 30 s, again and again
// until the body ends: that lets a waiting open go on and a waiting read see
// the end of the file, so the test fails instead of hanging. True when the
// body ended without that help.
inline bool endsWithoutWaitingOn(const std::vector<std::string>& fifos, const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  bool helped = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) return;
    helped = true;
    while (!done) {
      lock.unlock();
      for (const std::string& fifo : fifos) {
        // Opens at once when a reader waits, fails (ENXIO) when none does.
        const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
      }
      lock.lock();
      changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; });
    }
  });
  body();
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  return !helped;
}

inline bool endsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& body) {
  return endsWithoutWaitingOn(std::vector<std::string>{fifo}, body);
}

}  // namespace testsupport
