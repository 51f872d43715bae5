// The library clock, a monotonic clock for waits, and sleeping.
#pragma once

#include <cstdint>

namespace QvObjects {

// The library clock: milliseconds since 1970-01-01 UTC.
double getTimeMs();
// Whole seconds since 1970 on the same clock: message times.
int64_t getTimeSeconds();
// Replaces the library clock (null restores the system clock). Tests use it
// to move time forward without waiting.
void setClockForTesting(double (*clock)());
// Milliseconds on a monotonic clock, for waits and time-outs.
double getMonotonicMs();
void sleepMs(unsigned ms);

}  // namespace QvObjects
