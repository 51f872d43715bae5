// The keyed message digest that every peer computes the same way.
#pragma once

#include <cstddef>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// The one separator character of the keyed digest, used by every peer:
// MD5(key + separator + text + separator + key).
constexpr char kDigestSeparator = '|';
// At most this many digest bytes are written.
constexpr size_t kMaxDigestBytes = 40;

// A digest text without a heap buffer, for the message writer and reader.
struct DigestText {
  char text[2 * kMaxDigestBytes + 1] = {};
  int length = 0;  // 0: no digest
};

// MD5 of key, separator, text, separator, key, each byte written "%X".
// Empty on failure.
QoString makeKeyedDigest(const char* text, int length, const char* key);
// The same into out; false (and an empty out) on failure.
bool writeKeyedDigest(const char* text, size_t length, const char* key, size_t keyLength, DigestText& out);
// makeKeyedDigest with the digest key; empty when there is no key.
QoString computeMessageDigest(const char* text, int length);
bool writeMessageDigest(const char* text, size_t length, DigestText& out);
// Compares two digest texts in constant time for their length; an empty
// digest never matches.
bool digestsMatch(const QoString& a, const QoString& b);
bool digestsMatch(const char* a, size_t aLength, const char* b, size_t bLength);

}  // namespace QvObjects
