#include "platform/namedpipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/codepage.h"
#include "platform/descriptor_posix.h"
#include "platform/paths.h"

namespace platform {
namespace {

constexpr char16_t kPipePrefix[] = u"\\\\.\\pipe\\";

char16_t lowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }

void appendEscaped(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[(c >> 4) & 0xF];
  out += hex[c & 0xF];
}

// The pipe's own name, lower-cased and escaped so it is one harmless path
// component: separators, "%", control characters and the names "." and ".."
// are written as %XX. False on a malformed name (a lone surrogate). Bytes of
// multi-byte UTF-8 sequences are all 0x80 or more, so escaping byte by byte
// touches only whole ASCII characters.
bool componentFor(const std::u16string& name, std::string& out) {
  out.clear();
  std::u16string lowered = name;
  for (char16_t& c : lowered) c = lowerAscii(c);
  std::string utf8;
  if (!codepage::fromUtf16(codepage::kUtf8, lowered, utf8, codepage::kFailOnInvalid)) return false;
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '%') {
      appendEscaped(out, c);
    } else {
      out += ch;
    }
  }
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) appendEscaped(dots, '.');
    out = dots;
  }
  return !out.empty();
}

bool startsWithPrefix(const std::u16string& name) {
  const std::u16string prefix = kPipePrefix;
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (lowerAscii(name[i]) != prefix[i]) return false;
  }
  return true;
}

bool peerIsTrusted(int fd) {
  struct ucred peer {};
  socklen_t length = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
  return peer.uid == 0 || peer.uid == geteuid();
}

// Waits until the socket is ready for `events`, at most timeoutMs; false
// with errno ETIMEDOUT when it stayed not ready.
bool waitFor(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = poll(&entry, 1, timeoutMs);
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::string namedPipeSocketPath(const std::u16string& pipeName) {
  const size_t prefixLength = std::u16string(kPipePrefix).size();
  std::string component;
  if (!startsWithPrefix(pipeName) || !componentFor(pipeName.substr(prefixLength), component)) {
    errno = EINVAL;
    return {};
  }
  const std::string path = paths::serviceSocketFolder() + "/" + component;
  if (path.size() >= sizeof(sockaddr_un::sun_path)) {
    errno = ENAMETOOLONG;
    return {};
  }
  return path;
}

int defaultPipeTimeoutMs() {
  const std::string value = paths::setting("ZERIN_PIPE_TIMEOUT_MS", "");
  if (!value.empty()) {
    char* end = nullptr;
    const long parsed = std::strtol(value.c_str(), &end, 10);
    if (end != nullptr && *end == '\0' && parsed > 0 && parsed <= 3600 * 1000) return int(parsed);
  }
  return 5000;
}

NamedPipeClient::NamedPipeClient() : timeoutMs_(defaultPipeTimeoutMs()) {}

NamedPipeClient::~NamedPipeClient() {
  const int saved = errno;
  close();
  errno = saved;
}

bool NamedPipeClient::open(const std::u16string& pipeName) {
  if (isOpen()) {
    errno = EISCONN;
    return false;
  }
  const std::string path = namedPipeSocketPath(pipeName);
  if (path.empty()) return false;

  // Non-blocking from the start: a local connect then never waits for a full
  // queue, and every later wait is ours, with its time-out.
  Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return false;
  const int fd = fdOf(socket);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    socket.reset();
    errno = error;
    return false;
  }
  if (!peerIsTrusted(fd)) {
    socket.reset();
    errno = EACCES;
    return false;
  }
  socket_ = std::move(socket);
  return true;
}

bool NamedPipeClient::write(const void* data, size_t size) {
  if (!isOpen()) {
    errno = EBADF;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = send(fdOf(socket_), bytes, size, MSG_NOSIGNAL);
    if (sent > 0) {
      bytes += sent;
      size -= size_t(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fdOf(socket_), POLLOUT, timeoutMs_)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool NamedPipeClient::read(void* data, size_t size) {
  if (!isOpen()) {
    errno = EBADF;
    return false;
  }
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = recv(fdOf(socket_), bytes, size, 0);
    if (got > 0) {
      bytes += got;
      size -= size_t(got);
      continue;
    }
    if (got == 0) {
      // The service went away in the middle of a message.
      errno = EPIPE;
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!waitFor(fdOf(socket_), POLLIN, timeoutMs_)) return false;
      continue;
    }
    return false;
  }
  return true;
}

bool NamedPipeClient::flush() {
  if (!isOpen()) {
    errno = EBADF;
    return false;
  }
  return true;
}

bool NamedPipeClient::close() {
  if (!isOpen()) return true;
  // A close interrupted by a signal has still released the descriptor on
  // Linux; retrying could close someone else's.
  return socket_.close() || errno == EINTR;
}

}  // namespace platform
