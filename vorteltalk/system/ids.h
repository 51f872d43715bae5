// The per-user ids (user id, digest key) kept in the registry, random ids
// and numbers, and the sender id of this process.
#pragma once

#include <cstdint>

#include "platform/registry.h"
#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// Where the per-user ids live in the per-user registry hive.
constexpr const char* kIdKeyPath = "Software\\Zerin\\RAZ";
constexpr const char* kUserIdValue = "UserID";
constexpr const char* kDigestIdValue = "MD5ID";

// Loads the user id, then the digest key, into the id cache. Returns true.
bool initPlatformIds();
// Forgets the ids read from the registry; supplied ids stay.
void shutdownPlatform();
// Supplies ids in place of the registry's (tools, tests, benchmarks): a
// non-null value is taken as given and the registry is no longer asked for
// it; an empty value means "no id". Null leaves that id as it is.
void setPlatformIds(const char* userId, const char* digestKey);
// Takes back supplied ids: both come from the registry again.
void clearSuppliedPlatformIds();
// The user id, which names the user's mailslot folder: the cache, else the
// registry (made there when missing). Empty when none can be had, and then
// the next call tries again.
QoString getUserId();
// The digest key, found the same way; when the registry gives none, the
// login session's key from the user's private runtime folder
// (platform/session_key), which every process of the user then takes alike.
// Empty only when neither can be had (or an empty key was supplied).
QoString getDigestId();
// Reads a text value of a key, only reading a hive that holds it; creates
// key and value (16 random bytes, each written "%X") when missing. Creation
// runs under a per-user lock and reads again first, so processes starting
// together agree on one value. Empty when the value can be neither read nor
// made.
QoString getOrCreateRegistryId(platform::registry::Hive root, const char* keyPath, const char* valueName);

// 16 random bytes, each written "%X"; empty when no randomness is available.
QoString makeRandomId();
// A random non-negative number for probe names and serial numbers.
uint32_t makeRandomNumber();
// "localhost:win" followed by the process id.
QoString getSenderId();
// Appends the sender id to out.
void appendSenderId(QoString& out);

}  // namespace QvObjects
