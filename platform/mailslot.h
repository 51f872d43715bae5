// Per-user mailslots: named message boxes that one process reads and any
// process of the same user writes to, one datagram per message.
//
// A mailslot is an AF_UNIX datagram socket in <runtime folder>/<user id>/.
// Its reader owns the name through an exclusive lock on "<name>.lock" for as
// long as it is open; a socket file left behind by a reader that died is
// removed by the next owner. Writers send from a fresh socket without
// waiting: a missing reader or a full queue is a failed write. Datagrams from
// other users are dropped by the reader. Names are compared without regard to
// case and never leave the folder.
#pragma once

#include <cstddef>
#include <string>

namespace platform::mailslot {

// The largest message a mailslot carries, in bytes.
constexpr size_t kMaxMessageSize = 256 * 1024;

// The folder of one user's mailslots, created private when missing; the
// runtime folder itself for an empty user id; empty when the runtime folder
// cannot be used.
std::string userFolder(const std::string& userId);
// The one path component a name becomes: lower-cased, with "/", "\", "%",
// control bytes and a leading "." escaped as %xx; a name too long for a
// socket path is replaced by "%h" and a hash of it.
std::string fileNameFor(const std::string& name, size_t room);
// The socket path of a name; empty when it cannot be formed.
std::string socketPath(const std::string& userId, const std::string& name);

// Sends one datagram to the named mailslot. False at once when nobody reads
// it, its queue is full, the message is larger than kMaxMessageSize or the
// name is unusable.
bool write(const std::string& userId, const std::string& name, const void* data, size_t size);

// True when no live reader owns the name.
bool isNameFree(const std::string& userId, const std::string& name);

// The reading side of one mailslot.
class Reader {
 public:
  Reader() = default;
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Takes the name; false when it is owned by another reader (in this
  // process or another) or cannot be created.
  bool open(const std::string& userId, const std::string& name);
  void close();
  bool isOpen() const { return socket_ >= 0; }

  // True when a datagram waits (from anyone; receive drops foreign ones).
  bool hasMessage() const;
  // Waits up to timeoutMs for a datagram; true when one waits.
  bool waitForMessage(int timeoutMs) const;
  // Takes the next datagram sent by our own user into out, dropping any
  // from other users before it. False when none waits.
  bool receive(std::string& out);

  // How many datagrams from other users were dropped.
  size_t droppedForeign() const { return droppedForeign_; }
  const std::string& path() const { return socketPath_; }
  int descriptor() const { return socket_; }

 private:
  int socket_ = -1;
  int lock_ = -1;
  std::string socketPath_;
  size_t droppedForeign_ = 0;
};

}  // namespace platform::mailslot
