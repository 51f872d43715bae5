// The mailslot stream of one endpoint: a per-user mailslot that this process
// reads, plus writes to other processes' mailslots.
#pragma once

#include <mutex>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"

namespace platform::mailslot {
class Reader;
class Writer;
}  // namespace platform::mailslot

namespace QvObjects {

class BaseInterAppStream : public QoLockable {
 public:
  explicit BaseInterAppStream(const char* name);
  ~BaseInterAppStream() override;
  BaseInterAppStream(const BaseInterAppStream&) = delete;
  BaseInterAppStream& operator=(const BaseInterAppStream&) = delete;

  // True when no datagram read from the mailslot waits to be taken.
  virtual bool isEmpty() const;
  // The oldest datagram read and not yet taken ("" when none). Datagrams are
  // handed out one at a time so that one cannot run into the next.
  virtual QoString takeText();
  virtual bool isOpen() const = 0;
  // Writes text as one datagram to the target's mailslot; the stream need
  // not be open. False when nobody reads it or not every byte went.
  virtual bool write(const char* target, const QoString& text) = 0;
  // Reads one waiting datagram whole; false when none.
  virtual bool readMessage() = 0;
  virtual bool hasMessage() = 0;
  // True when no process reads a mailslot of that name.
  virtual bool isNameFree(const char* name);

  QoString getName() const;
  // The user id the stream's mailslots are named under.
  QoString getPrefix() const;
  int pendingCount() const;

 protected:
  void appendReceived(const char* data, int size);

 private:
  QoVector<QoString> received_;
  QoString name_;
  QoString prefix_;
};

class WinInterAppStream : public BaseInterAppStream {
 public:
  // Creates the mailslot for name; when the name is taken (or the user id is
  // unknown) the stream is not open.
  explicit WinInterAppStream(const char* name);
  ~WinInterAppStream() override;

  bool isOpen() const override;
  bool write(const char* target, const QoString& text) override;
  bool readMessage() override;
  bool hasMessage() override;

  // Writes like write, but waits up to waitMs for room when the target's
  // queue is full: a busy reader holds the writer back instead of failing it.
  bool writeWaiting(const char* target, const QoString& text, int waitMs);
  // Waits up to ms for a datagram; true when one waits.
  bool waitForMessage(int ms);
  // The mailslot's descriptor, readable while a datagram waits, for an event
  // loop to watch; -1 when the stream is not open. It goes with the stream.
  int descriptor() const;
  // Reads one datagram like readMessage, waiting up to ms for it in the
  // same call; false when none came. The wait holds no lock of the stream's
  // other users, but a readMessage on another thread waits for it.
  bool readMessageWaiting(int ms);

 private:
  platform::mailslot::Reader* reader_;
  // One read from the mailslot at a time; taken before the object's lock.
  std::mutex readMutex_;
  // Writes have a lock of their own, so that a write waiting for room never
  // holds up the reading of this stream.
  std::mutex writeMutex_;
  platform::mailslot::Writer* writer_ = nullptr;
};

class InterAppStream : public WinInterAppStream {
 public:
  explicit InterAppStream(const char* name) : WinInterAppStream(name) {}
  ~InterAppStream() override;
};

namespace VortelTalkUtils {
// Opens the stream of an endpoint name; when the name is taken and carries
// no instance, tries the instances 1 to 8. Null when none opens.
InterAppStream* openInterAppStream(const char* name);
}  // namespace VortelTalkUtils

// The process-wide stream that probes write from and read answers on.
// Opens "interappstream-1.0" (or an instance of it) when there is none.
InterAppStream* getProcessStream();
// Replaces the process-wide stream by one named after the own specifier with
// the group "ping"; true when it opened.
bool openPingStream(const char* ownSpecifier);
void deleteProcessStream();
// Serialises short uses of the process-wide stream (writes, opening).
void lockProcessStream();
void unlockProcessStream();
// Serialises probes: one asks and waits for its answer at a time. Taken
// before the stream's lock; the stream is not replaced while it is held.
void lockProbes();
void unlockProbes();

}  // namespace QvObjects
