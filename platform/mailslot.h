// Per-user mailslots: named message boxes that one process reads and any
// process of the same user writes to, one datagram per message.
//
// A mailslot is an AF_UNIX datagram socket in <runtime folder>/<user id>/.
// Its reader owns the name through an exclusive lock on "<name>.lock" for as
// long as it is open; a socket file left behind by a reader that died is
// removed by the next owner. A socket whose path is too long for a socket
// address is reached through a descriptor of its folder, so every runtime
// folder the system accepts carries mailslots. A Writer keeps its sending sockets connected to
// the readers it writes to and may wait, bounded, for room in a full queue;
// the one-shot write() sends from a fresh socket without waiting. Datagrams
// from other users are dropped by the reader. Names are compared without
// regard to case and never leave the folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace platform::mailslot {

// The largest message a mailslot carries, in bytes.
constexpr size_t kMaxMessageSize = 256 * 1024;

class Folder;

// The folder of one user's mailslots, created private when missing;
// "<runtime folder>/%noid" for an empty user id, apart from the locks in the
// runtime folder itself; empty when it cannot be used.
std::string userFolder(const std::string& userId);
// The one path component a name becomes: lower-cased, with "/", "\", "%",
// control bytes and a leading "." escaped as %xx; a name too long for a
// socket path is replaced by "%h" and a hash of it.
std::string fileNameFor(const std::string& name, size_t room);
// The socket path of a name; empty when it cannot be formed. It may be too
// long for a socket address: the socket is then reached through a
// descriptor of its folder.
std::string socketPath(const std::string& userId, const std::string& name);

// Why the last Reader::open on this thread could not make its mailslot (the
// folder, lock file or socket, naming the place and the cause); "" when it
// succeeded or found its name owned by another reader.
std::string lastFailure();

// Sends one datagram to the named mailslot. False at once when nobody reads
// it, its queue is full, the message is larger than kMaxMessageSize or the
// name is unusable.
bool write(const std::string& userId, const std::string& name, const void* data, size_t size);

// True when no live reader owns the name.
bool isNameFree(const std::string& userId, const std::string& name);

// The sending side of one process part: checks the user folder once (and
// again only after a failed write) and reuses a socket connected to each of
// its last few readers, found by the name last written to. Not locked: its
// owner serialises its use.
class Writer {
 public:
  explicit Writer(std::string userId);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Sends one datagram to the named mailslot. When the reader's queue is
  // full, waits up to waitMs for room; false (errno EAGAIN) when none came.
  // False at once when nobody reads the name or the message is too large.
  bool write(const std::string& name, const void* data, size_t size, int waitMs);

 private:
  struct Link {
    std::string name;  // the name last written to through it
    std::string file;  // the socket's file name in the folder
    int socket;
    int timeoutMs;  // the send time-out set on the socket; 0: none yet
  };
  // The socket connected to the name's mailslot, made when missing and moved
  // to the front; -1 when nobody reads it.
  int linkTo(const std::string& name);
  void dropFrontLink();
  void dropAllLinks();

  std::string userId_;
  std::unique_ptr<Folder> folder_;
  std::vector<Link> links_;  // most recently used first
};

// The reading side of one mailslot.
class Reader {
 public:
  Reader();
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Takes the name; false when it is owned by another reader (in this
  // process or another; errno EADDRINUSE) or cannot be created (the reason
  // in lastFailure()).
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
  // The same, waiting up to waitMs for it in one call (no poll first); false
  // when none came in time. Not for several threads at once.
  bool receive(std::string& out, int waitMs);

  // How many datagrams from other users were dropped.
  size_t droppedForeign() const { return droppedForeign_; }
  const std::string& path() const { return socketPath_; }
  int descriptor() const { return socket_; }

 private:
  // Sets the socket's receive time-out when it differs from the last one.
  bool setReceiveTimeout(int ms);

  int socket_ = -1;
  int lock_ = -1;
  unsigned ownUid_ = 0;      // datagrams from other users are dropped
  int receiveTimeoutMs_ = 0;  // 0: none set
  std::unique_ptr<Folder> folder_;  // open while the reader is
  std::string socketFile_;
  std::string socketPath_;
  std::string buffer_;  // one datagram's room, kept between receives
  size_t droppedForeign_ = 0;
};

}  // namespace platform::mailslot
