// Per-user mailslots: named message boxes that one process reads and any
// process of the same user writes to, with message boundaries.
//
// A mailslot is an AF_UNIX sequenced-packet socket in <runtime folder>/<user
// id>/ that its reader listens on; a writer connects to it and sends one
// packet per message. Each connection queues what its writer sent (as much
// as the writer's send buffer holds), so that many writers are not held back
// by one short queue; the reader takes one message from each connection with
// something in turn, and a writer's messages keep their order. The reader
// owns the name through a lock on "<name>.lock" for as long as it is open; a
// socket file left behind by a reader that died is removed by the next
// owner. A socket whose path is too long for a socket address is reached
// through a descriptor of its folder, so every runtime folder the system
// accepts carries mailslots. A Writer keeps its sockets connected to the
// readers it writes to and may wait, bounded, for room; the one-shot write()
// sends through a fresh connection without waiting. Connections and messages
// from other users are dropped by the reader. Names are compared without
// regard to case and never leave the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/descriptor.h"

namespace platform::mailslot {

// The largest message a mailslot carries, in bytes.
constexpr size_t kMaxMessageSize = 256 * 1024;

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

// Sends one message to the named mailslot through a connection of its own.
// False at once when nobody reads it, its reader takes no more connections
// now (errno EAGAIN), the message is larger than kMaxMessageSize or the name
// is unusable.
bool write(const std::string& userId, const std::string& name, const void* data, size_t size);

// True when no live reader owns the name (asked of its lock, without taking
// it).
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

  // Sends one message to the named mailslot. When the connection's queue is
  // full (or the reader takes no more connections), waits up to waitMs for
  // room; false (errno EAGAIN) when none came. A connection the reader has
  // let go is replaced by a new one, again while the wait lasts (once
  // without a wait). False at once when nobody reads the name or the
  // message is too large.
  bool write(const std::string& name, const void* data, size_t size, int waitMs);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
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
  bool isOpen() const;

  // True when something waits: a message (from anyone; receive drops
  // foreign ones), a new connection or one that ended. A receive then takes
  // the next message, or finds none. Safe beside a receive on another thread.
  bool hasMessage() const;
  // Waits up to timeoutMs for something to wait, as hasMessage.
  bool waitForMessage(int timeoutMs) const;
  // Takes the next message sent by our own user into out, dropping any from
  // other users before it. False when none waits.
  bool receive(std::string& out);
  // The same, waiting up to waitMs for it; false when none came in time.
  // Not for several threads at once.
  bool receive(std::string& out, int waitMs);

  // How many messages from other users were dropped.
  size_t droppedForeign() const;
  const std::string& path() const;
  // A descriptor that polls readable whenever something waits, as
  // hasMessage: a message on any writer's connection, a new connection or
  // one that ended. For an event loop to wait on; never read it.
  DescriptorRef descriptor() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::mailslot
