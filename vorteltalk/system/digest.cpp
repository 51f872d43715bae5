#include "vorteltalk/system/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "vorteltalk/system/hex_text.h"
#include "vorteltalk/system/ids.h"

namespace QvObjects {

QoString makeKeyedDigest(const char* text, int length, const char* key) {
  QoString digest;
  if (text == nullptr) text = "";
  if (length < 0) length = static_cast<int>(std::strlen(text));
  if (key == nullptr) key = "";
  const size_t keyLength = std::strlen(key);
  // Fetched once: looking the algorithm up at every digest costs more than
  // digesting a short message.
  static const EVP_MD* const md5 = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return digest;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const char separator = kDigestSeparator;
  const bool ok = EVP_DigestInit_ex(context, md5, nullptr) == 1 &&
                  EVP_DigestUpdate(context, key, keyLength) == 1 &&
                  EVP_DigestUpdate(context, &separator, 1) == 1 &&
                  EVP_DigestUpdate(context, text, static_cast<size_t>(length)) == 1 &&
                  EVP_DigestUpdate(context, &separator, 1) == 1 &&
                  EVP_DigestUpdate(context, key, keyLength) == 1 &&
                  EVP_DigestFinal_ex(context, bytes, &size) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) return digest;
  appendHexBytes(digest, bytes, size > 40 ? 40 : size);
  return digest;
}

QoString computeMessageDigest(const char* text, int length) {
  const QoString key = getDigestId();
  if (key.isEmpty()) return QoString();
  return makeKeyedDigest(text, length, key.c_str());
}

bool digestsMatch(const QoString& a, const QoString& b) {
  if (a.isEmpty() || b.isEmpty() || a.length() != b.length()) return false;
  return CRYPTO_memcmp(a.c_str(), b.c_str(), static_cast<size_t>(a.length())) == 0;
}

}  // namespace QvObjects
