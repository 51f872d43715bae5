// The library clock, a monotonic clock for waits, and sleeping.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qo_string.h"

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

namespace VortelTalkUtils {

// Local time as "%H:%M:%S" (now when time is negative).
QoString timeText(int64_t time = -1);

}  // namespace VortelTalkUtils

}  // namespace QvObjects
