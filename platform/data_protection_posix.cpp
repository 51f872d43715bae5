#include "platform/data_protection.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <system_error>

#include "platform/descriptor_posix.h"
#include "platform/paths.h"

namespace platform::data_protection {
namespace {

constexpr size_t kKeySize = 32;
constexpr char kKeyFileName[] = "protection.key";

// The key in memory, wiped when it goes.
struct Key {
  std::array<uint8_t, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

std::string folderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

thread_local std::string g_keyProblem;

bool noKey(const std::string& path, const std::string& reason) {
  g_keyProblem = path + ": " + reason;
  return false;
}

// Anyone else who could read the key could read every protected value, and
// a file someone else owns could hold a key they chose.
bool isPrivateFileOfOurs(const std::string& path, int fd, off_t* size) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return noKey(path, std::generic_category().message(errno));
  if (S_ISFIFO(st.st_mode)) return noKey(path, "a named pipe, not a regular file");
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return noKey(path, "a device, not a regular file");
  if (!S_ISREG(st.st_mode)) return noKey(path, "not a regular file");
  if (st.st_uid != geteuid()) return noKey(path, "owned by another user");
  if ((st.st_mode & 077) != 0) return noKey(path, "open to other users (it must be mode 0600)");
  *size = st.st_size;
  return true;
}

bool lock(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool readAll(int fd, uint8_t* out, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, out + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Under the exclusive lock: a file of any other size than a key's was never
// finished (or is new), so nothing was ever protected with it.
bool createKey(int fd, Key* key) {
  if (ftruncate(fd, 0) != 0) return false;
  if (RAND_bytes(key->bytes.data(), static_cast<int>(key->bytes.size())) != 1) return false;
  return writeAll(fd, key->bytes.data(), key->bytes.size()) && fsync(fd) == 0;
}

// Reads the user's key; with `create`, makes it first when there is none.
bool userKey(bool create, Key* key) {
  g_keyProblem.clear();
  const std::string path = keyFile();
  if (create && !paths::makeFolders(folderOf(path), 0700)) return noKey(folderOf(path), "cannot be made");
  const int flags = create ? (O_RDWR | O_CREAT) : O_RDONLY;
  // Never waits on a named pipe or a device put in the key's place: the open
  // does not block, and what it opened is checked before it is read.
  const Descriptor file(::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
  const int fd = fdOf(file);
  if (!file.valid()) {
    // No key yet is no fault: reading finds nothing to open.
    if (errno == ENOENT && !create) return false;
    return noKey(path,
                 errno == ELOOP ? "a symbolic link, which is not followed" : std::generic_category().message(errno));
  }
  off_t size = 0;
  if (!isPrivateFileOfOurs(path, fd, &size)) return false;
  if (!lock(fd, create ? LOCK_EX : LOCK_SH)) return noKey(path, "cannot be locked");
  // Another process may have written the key while we waited for the lock.
  if (!isPrivateFileOfOurs(path, fd, &size)) return false;
  if (size == static_cast<off_t>(kKeySize)) {
    return readAll(fd, key->bytes.data(), kKeySize) || noKey(path, "cannot be read");
  }
  if (!create) return noKey(path, "not a key (" + std::to_string(size) + " bytes)");
  return createKey(fd, key) || noKey(path, "the new key cannot be written");
}

}  // namespace

std::string keyFile() { return folderOf(paths::userRegistryHive()) + "/" + kKeyFileName; }

std::string keyProblem() { return g_keyProblem; }

bool protect(const void* data, size_t size, std::vector<uint8_t>* blob) {
  blob->clear();
  if (size > static_cast<size_t>(INT_MAX) - kBlobOverhead) return false;
  Key key;
  if (!userKey(true, &key)) return false;

  std::vector<uint8_t> out(kBlobOverhead + size);
  out[0] = kBlobFormat;
  uint8_t* nonce = out.data() + 1;
  uint8_t* text = nonce + kNonceSize;
  uint8_t* tag = text + size;
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return false;

  const CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The format byte is authenticated with the data.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.data(), 1) != 1) {
    return false;
  }
  if (size > 0 &&
      EVP_EncryptUpdate(ctx.get(), text, &len, static_cast<const uint8_t*>(data), static_cast<int>(size)) != 1) {
    return false;
  }
  if (EVP_EncryptFinal_ex(ctx.get(), text + size, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    return false;
  }
  *blob = std::move(out);
  return true;
}

bool unprotect(const void* blob, size_t size, std::vector<uint8_t>* data) {
  data->clear();
  const auto* bytes = static_cast<const uint8_t*>(blob);
  if (bytes == nullptr || size < kBlobOverhead || size > static_cast<size_t>(INT_MAX)) return false;
  if (bytes[0] != kBlobFormat) return false;
  Key key;
  if (!userKey(false, &key)) return false;

  const uint8_t* nonce = bytes + 1;
  const uint8_t* text = nonce + kNonceSize;
  const size_t textSize = size - kBlobOverhead;
  // GCM's tag set call takes a writable buffer.
  std::array<uint8_t, kTagSize> tag{};
  std::copy(text + textSize, text + textSize + kTagSize, tag.begin());

  std::vector<uint8_t> out(textSize + 1);  // never empty, so data() is valid
  const CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes, 1) != 1) {
    return false;
  }
  if (textSize > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &len, text, static_cast<int>(textSize)) != 1) {
    return false;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + textSize, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  out.resize(textSize);
  *data = std::move(out);
  return true;
}

}  // namespace platform::data_protection
