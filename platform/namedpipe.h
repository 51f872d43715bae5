// The client end of a named pipe, as a synchronous byte stream.
//
// A pipe name of the form "\\.\pipe\<name>" stands for an AF_UNIX stream
// socket in the service socket folder (platform::paths::serviceSocketFolder()),
// the file being <name> lower-cased (pipe names ignore case) and escaped to one
// path component. Only a service running as root or as our own user is
// accepted as the peer.
//
// Calls report failure the way a system call does: they return false and leave
// the reason in errno. Reads and writes finish the whole count or fail; a
// peer that closes mid-message fails with EPIPE, and one that stays silent for
// the time-out fails with ETIMEDOUT. Writing never raises SIGPIPE.
#pragma once

#include <cstddef>
#include <string>

#include "platform/descriptor.h"

namespace platform {

// The socket file that stands for a pipe name, or "" (errno set: EINVAL for a
// name that is not a pipe name, ENAMETOOLONG for one too long for a socket).
std::string namedPipeSocketPath(const std::u16string& pipeName);

// Milliseconds a read or write may wait without progress: the setting
// ZERIN_PIPE_TIMEOUT_MS, default 5000.
int defaultPipeTimeoutMs();

class NamedPipeClient {
 public:
  NamedPipeClient();
  ~NamedPipeClient();

  NamedPipeClient(const NamedPipeClient&) = delete;
  NamedPipeClient& operator=(const NamedPipeClient&) = delete;

  // Connects to the service's socket. Fails at once, without waiting, when
  // there is no socket (ENOENT), nobody listens (ECONNREFUSED), the service's
  // queue is full (EAGAIN), or the peer is neither root nor our user (EACCES).
  bool open(const std::u16string& pipeName);

  // Sends all bytes, or fails.
  bool write(const void* data, size_t size);
  // Receives exactly size bytes, or fails.
  bool read(void* data, size_t size);
  // Everything written is already with the peer's socket: there is no buffer
  // of ours to flush. Fails only when closed (EBADF).
  bool flush();
  // Closes the socket. Closed afterwards even when the close reports an error.
  bool close();

  bool isOpen() const { return socket_.valid(); }

  // The wait without progress for each read or write (default above).
  void setTimeoutMs(int milliseconds) { timeoutMs_ = milliseconds; }
  int timeoutMs() const { return timeoutMs_; }

 private:
  Descriptor socket_;
  int timeoutMs_;
};

}  // namespace platform
