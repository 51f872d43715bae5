// The font database, filled on a thread of its own while the start-up steps
// run. The welcome window's labels need it to lay themselves out when the
// window is first shown, and filling it (reading the system's font
// configuration) is the largest part of that first show. The database is
// the toolkit's one cache per process, shared between threads and the same
// whichever thread fills it: nothing the launcher shows changes, its main
// thread only no longer waits for it.
#pragma once

#include <QThread>
#include <memory>

class FontWarmUp {
 public:
  // Starts the thread; the application object must exist, and outlive
  // this object.
  FontWarmUp();
  // Waits for the thread.
  ~FontWarmUp();
  FontWarmUp(const FontWarmUp&) = delete;
  FontWarmUp& operator=(const FontWarmUp&) = delete;

 private:
  std::unique_ptr<QThread> thread_;
};
