// The library's few system functions: per-user ids, random ids and the keyed
// message digest, the user's locale, the sender id, clocks and processes.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qostring.h"

namespace QvObjects {

// The one separator character of the keyed digest, used by every peer:
// MD5(key + separator + text + separator + key).
constexpr char kDigestSeparator = '|';

// Creates the id cache. Returns true.
bool initPlatformIds();
// Forgets the cached ids.
void shutdownPlatform();
// Supplies the per-user ids: the user id that names the user's mailslot
// folder, and the key of the message digest. The values are taken as given;
// an empty value leaves that id unset.
void setPlatformIds(const char* userId, const char* digestKey);
// The user id; empty when none is known (mailslots then refuse to open).
QoString getUserId();
// The digest key; empty when none is known (nothing then verifies).
QoString getDigestId();

// 16 random bytes, each written "%X"; empty when no randomness is available.
QoString makeRandomId();
// A random non-negative number for probe names and serial numbers.
uint32_t makeRandomNumber();
// MD5 of key, separator, text, separator, key, each byte written "%X".
// Empty on failure.
QoString makeKeyedDigest(const char* text, int length, const char* key);
// makeKeyedDigest with the digest key; empty when there is no key.
QoString computeMessageDigest(const char* text, int length);
// Compares two digest texts in constant time for their length; an empty
// digest never matches.
bool digestsMatch(const QoString& a, const QoString& b);

// Language and country of the user, lower case, joined by "_" ("en_us").
QoString getUserLocale();
// "localhost:win" followed by the process id.
QoString getSenderId();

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

// True when the process runs: our own children are reaped and remembered, so
// a recycled process id of a child that ended never counts; any other process
// must exist, not be a zombie, and belong to our user.
bool isProcessAlive(uint32_t pid);

// The separator of the paths the library builds.
const char* getPathSeparator();

}  // namespace QvObjects
