// A locked queue of owned messages with a lifetime for each message, expiry
// with "Timeout" notices, and retry aging for messages that fail to go out.
#pragma once

#include <memory>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"
#include "vorteltalk/message/message.h"

namespace QvObjects::VortelTalkData {

class MessageQueue : public QoLockable {
 public:
  // Lifetime given to a message that enters without one, and the time a
  // failing message is retried.
  static constexpr int64_t kDefaultTimeoutSeconds = 600;
  // The header that names the peer of a watchdog's request.
  static constexpr const char* kPeerHeader = "Peer";

  MessageQueue();
  // Sends the "Timeout" notice of every message still queued and deletes it.
  ~MessageQueue() override;
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Takes the message; false (message not taken) without sender or target.
  // With a limit set and reached, the oldest message that is not a watchdog
  // is dropped first.
  bool enqueue(Message* message);
  // The same, owning: a message the queue does not take is deleted here.
  bool enqueue(std::unique_ptr<Message> message);
  // The first deliverable message, or null; the caller owns it.
  Message* dequeue(int key);
  // Removes every expired message with its notice.
  void expire();
  // Removes the watchdogs of a serial; with a peer, only those whose request
  // went to that peer. Returns false.
  bool removeWatchdog(int serial, const char* peer = nullptr);
  // True when a message for exactly that target is queued.
  bool findByTarget(const char* target) const;
  bool isEmpty() const;
  int count() const;
  void setName(const char* name);
  QoString getName() const;
  // Bounds the queue (0: no bound).
  void setLimit(int maxMessages);
  int getDiagnostics(QoString& out, const char* path) const;
  // A copy of the message at index, for inspection; null out of range.
  Message* copyAt(int index) const;

  static bool isWatchdog(const Message* message);
  // Retry aging of a message whose write failed.
  static void ageForRetry(Message* message);

 private:
  QoVector<Message> messages_;
  QoString name_;
  int limit_ = 0;
};

}  // namespace QvObjects::VortelTalkData
