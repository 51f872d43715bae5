#include "platform/session_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/descriptor_posix.h"
#include "platform/paths.h"
#include "platform/problems.h"
#include "platform/random.h"

namespace platform {

namespace {

constexpr size_t kKeyBytes = 16;
constexpr size_t kKeyDigits = 2 * kKeyBytes;

bool isKeyText(const std::string& text) {
  if (text.size() != kKeyDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void notUsable(const std::string& path, const std::string& why) {
  problems::report("the message key " + path + " " + why +
                   ": messages cannot be signed; remove it, and the next program that needs it makes a new one");
}

// Reads the key file: true with the key, or false with `missing` telling
// whether there is no file at all. A file that is there but not a private
// key file of ours is said.
bool readKey(const std::string& path, std::string* key, bool* missing) {
  *missing = false;
  // Never waits on a pipe planted at the name, never follows a link.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const int fd = fdOf(file);
  if (!file.valid()) {
    if (errno == ENOENT) {
      *missing = true;
    } else {
      notUsable(path, std::string("cannot be opened (") + std::strerror(errno) + ")");
    }
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    notUsable(path, "is not a regular file");
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    notUsable(path, "is not private to you (it must be yours with mode 0600)");
    return false;
  }
  char text[kKeyDigits + 1];
  ssize_t got = 0;
  do {
    got = pread(fd, text, sizeof text, 0);
  } while (got < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(kKeyDigits) || !isKeyText(std::string(text, kKeyDigits))) {
    notUsable(path, "does not hold a key");
    return false;
  }
  key->assign(text, kKeyDigits);
  return true;
}

// Writes a new key beside the name and links it in place, so that a reader
// never sees a file half written and two processes making one at once end
// with the same key: the second link fails and its maker reads the first.
bool makeKey(const std::string& path) {
  unsigned char bytes[kKeyBytes];
  if (!random::fill(bytes, sizeof bytes)) return false;
  char text[kKeyDigits + 1];
  for (size_t i = 0; i < kKeyBytes; ++i) std::snprintf(text + 2 * i, 3, "%02X", bytes[i]);
  std::string temporary = path + ".XXXXXX";
  Descriptor file(mkostemp(temporary.data(), O_CLOEXEC));
  const int fd = fdOf(file);
  if (!file.valid()) {
    notUsable(path, std::string("cannot be made (") + std::strerror(errno) + ")");
    return false;
  }
  bool written = fchmod(fd, 0600) == 0;
  size_t done = 0;
  while (written && done < kKeyDigits) {
    const ssize_t put = ::write(fd, text + done, kKeyDigits - done);
    if (put < 0 && errno == EINTR) continue;
    written = put > 0;
    if (written) done += static_cast<size_t>(put);
  }
  const int writeError = errno;
  file.reset();
  const bool linked = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
  const int linkError = errno;
  ::unlink(temporary.c_str());
  if (!written) notUsable(path, std::string("cannot be made (") + std::strerror(writeError) + ")");
  if (written && !linked) notUsable(path, std::string("cannot be made (") + std::strerror(linkError) + ")");
  return linked;
}

}  // namespace

std::string sessionKey(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
  const std::string folder = paths::userRuntimeFolder();
  if (folder.empty()) {
    problems::report("there is no private runtime folder for the message key: messages cannot be signed");
    return {};
  }
  const std::string path = folder + "/" + name;
  std::string key;
  bool missing = false;
  if (readKey(path, &key, &missing)) return key;
  if (!missing || !makeKey(path)) return {};
  return readKey(path, &key, &missing) ? key : std::string();
}

}  // namespace platform
