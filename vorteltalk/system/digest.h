// The keyed message digest that every peer computes the same way.
#pragma once

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// The one separator character of the keyed digest, used by every peer:
// MD5(key + separator + text + separator + key).
constexpr char kDigestSeparator = '|';

// MD5 of key, separator, text, separator, key, each byte written "%X".
// Empty on failure.
QoString makeKeyedDigest(const char* text, int length, const char* key);
// makeKeyedDigest with the digest key; empty when there is no key.
QoString computeMessageDigest(const char* text, int length);
// Compares two digest texts in constant time for their length; an empty
// digest never matches.
bool digestsMatch(const QoString& a, const QoString& b);

}  // namespace QvObjects
