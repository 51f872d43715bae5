#include "vorteltalk/system/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace QvObjects {

namespace {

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

int64_t getTimeSeconds() { return static_cast<int64_t>(std::floor(getTimeMs() / 1000.0)); }

void setClockForTesting(double (*clock)()) { testClock = clock; }

double getMonotonicMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace QvObjects
