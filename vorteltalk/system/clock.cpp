/*
 * Serves the library clock from the system clock or, when a test installs one, from a replacement
 * read on every call. The monotonic clock and sleeping never go through that replacement. timeText
 * formats a local time of day from the library clock.
 */
#include "vorteltalk/system/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace QvObjects {

namespace {

// Null means the system clock. The pointer is atomic so a test can swap it while other threads
// read the time.
std::atomic<double (*)()> testClock{nullptr};

double systemTimeMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

}  // namespace

double getTimeMs() {
  double (*clock)() = testClock.load();
  return clock != nullptr ? clock() : systemTimeMs();
}

// Uses floor rather than truncation, so times before 1970 round down: -1500 ms gives -2, not -1.
int64_t getTimeSeconds() { return static_cast<int64_t>(std::floor(getTimeMs() / 1000.0)); }

void setClockForTesting(double (*clock)()) { testClock = clock; }

double getMonotonicMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

namespace VortelTalkUtils {

QoString timeText(int64_t time) {
  // A negative time asks for now, so no time before 1970 can be formatted.
  const time_t when = time < 0 ? static_cast<time_t>(getTimeSeconds()) : static_cast<time_t>(time);
  struct tm local {};
  char buffer[30] = {};
  if (localtime_r(&when, &local) == nullptr) return QoString();
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &local);
  QoString text(buffer);
  if (text.length() > 0 && text.c_str()[text.length() - 1] == '\n') text.truncate(text.length() - 1);
  return text;
}

}  // namespace VortelTalkUtils

}  // namespace QvObjects
