/*
 * Computes the keyed MD5 digest that peers exchange, and compares received digests.
 * writeKeyedDigest does the hashing into a fixed buffer, and makeKeyedDigest wraps it into a
 * string. The message variants take their key from getDigestId and give an empty digest when that
 * id is empty. The digestsMatch pair compares with CRYPTO_memcmp, whose timing does not depend on
 * where two texts differ.
 */
#include "vorteltalk/system/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "vorteltalk/system/hex_text.h"
#include "vorteltalk/system/ids.h"

namespace QvObjects {

bool writeKeyedDigest(const char* text, size_t length, const char* key, size_t keyLength, DigestText& out) {
  // out is cleared first so that every failing return leaves an empty digest, and callers can test
  // its length.
  out.length = 0;
  out.text[0] = '\0';
  if (text == nullptr) text = "";
  if (key == nullptr) key = "";
  // Fetched once: looking the algorithm up at every digest costs more than
  // digesting a short message.
  static const EVP_MD* const md5 = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    // When the fetch gives null, the built-in MD5 is used instead.
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return false;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const char separator = kDigestSeparator;
  // The key is hashed both before and after the text, each joined to it by the separator: key "k"
  // and text "ab" hash as "k|ab|k". Any failing step stops the chain.
  const bool ok = EVP_DigestInit_ex(context, md5, nullptr) == 1 && EVP_DigestUpdate(context, key, keyLength) == 1 &&
                  EVP_DigestUpdate(context, &separator, 1) == 1 && EVP_DigestUpdate(context, text, length) == 1 &&
                  EVP_DigestUpdate(context, &separator, 1) == 1 && EVP_DigestUpdate(context, key, keyLength) == 1 &&
                  EVP_DigestFinal_ex(context, bytes, &size) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) return false;
  // MD5 yields 16 bytes, which is under the cap of 40, so nothing is cut for it.
  const size_t used = size > kMaxDigestBytes ? kMaxDigestBytes : size;
  out.length = static_cast<int>(writeHexBytes(out.text, bytes, used));
  out.text[out.length] = '\0';
  return out.length > 0;
}

QoString makeKeyedDigest(const char* text, int length, const char* key) {
  if (text == nullptr) text = "";
  // A negative length means the text runs up to its terminator.
  if (length < 0) length = static_cast<int>(std::strlen(text));
  if (key == nullptr) key = "";
  DigestText digest;
  writeKeyedDigest(text, static_cast<size_t>(length), key, std::strlen(key), digest);
  return QoString(digest.text, digest.length);
}

bool writeMessageDigest(const char* text, size_t length, DigestText& out) {
  out.length = 0;
  out.text[0] = '\0';
  const QoString key = getDigestId();
  if (key.isEmpty()) return false;
  return writeKeyedDigest(text, length, key.c_str(), static_cast<size_t>(key.length()), out);
}

QoString computeMessageDigest(const char* text, int length) {
  if (text == nullptr) text = "";
  if (length < 0) length = static_cast<int>(std::strlen(text));
  DigestText digest;
  writeMessageDigest(text, static_cast<size_t>(length), digest);
  return QoString(digest.text, digest.length);
}

bool digestsMatch(const char* a, size_t aLength, const char* b, size_t bLength) {
  // An empty digest fails even against another empty one, so a missing digest never passes as a
  // match.
  if (aLength == 0 || bLength == 0 || aLength != bLength) return false;
  return CRYPTO_memcmp(a, b, aLength) == 0;
}

bool digestsMatch(const QoString& a, const QoString& b) {
  return digestsMatch(a.c_str(), static_cast<size_t>(a.length()), b.c_str(), static_cast<size_t>(b.length()));
}

}  // namespace QvObjects
