/*
 * Keeps a lock-guarded list of owned messages with a lifetime for each. enqueue fills in a missing
 * timestamp and timeout, reports the message as "added" and, at a set limit, drops the oldest
 * non-watchdog first. dequeue removes expired messages, keeps matching "Ignore" messages queued
 * and hands out the first other message. Work done on removed messages, such as the "Timeout"
 * notices of expired ones, drop logs and deletes, runs after the lock is released. ageForRetry
 * pins a message's first queue time in a QUEUESTAMP header to bound how long retries can keep it
 * alive.
 */
#include "vorteltalk/endpoint/message_queue.h"

#include "vorteltalk/endpoint/message_events.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"

namespace QvObjects::VortelTalkData {
namespace {

// Sends each message's "Timeout" notice and deletes it; the queue's lock is
// no longer held, so a notice may enter another queue of this process.
void notifyAndDelete(QoVector<Message>& gone, const QoString& name) {
  // Runs outside the queue lock, so a notice may be queued into another queue, or this one,
  // without deadlock.
  for (int i = 0; i < gone.count(); ++i) {
    Message* m = gone.at(i);
    m->notifyTimeout("Timeout", name.c_str());
    delete m;
  }
}

}  // namespace

MessageQueue::MessageQueue() = default;

MessageQueue::~MessageQueue() {
  QoVector<Message> gone;
  QoString name;
  {
    ObjectLock lock(this);
    while (messages_.count() > 0) gone.push(messages_.removeAt(0));
    name = name_;
  }
  notifyAndDelete(gone, name);
}

bool MessageQueue::isWatchdog(const Message* m) {
  // A watchdog is a self-addressed "Ignore" message that asks for a "Timeout" response and has a
  // positive timeout.
  return m->type == "Ignore" && m->responseRequest == "Timeout" && m->target == m->sender && m->timeout > 0;
}

bool MessageQueue::enqueue(Message* m) {
  // A rejected message is not taken, so with this overload the caller still owns it.
  if (m == nullptr || m->sender.isEmpty() || m->target.isEmpty()) return false;
  if (m->timestamp == 0) m->timestamp = getTimeSeconds();
  if (m->timeout == 0) m->timeout = kDefaultTimeoutSeconds;
  const QoString name = getName();
  // Forwarded before the message is shared: once queued, another thread may
  // take and delete it.
  if (!name.isEmpty() && m->type != "Debug")
    VortelTalkData::forwardMessageEvent(m, "FWDMESSAGES", name.c_str(), "added");
  Message* dropped = nullptr;
  {
    ObjectLock lock(this);
    if (limit_ > 0 && messages_.count() >= limit_) {
      int oldest = 0;
      while (oldest < messages_.count() && isWatchdog(messages_.at(oldest))) ++oldest;
      if (oldest == messages_.count()) oldest = 0;
      dropped = messages_.removeAt(oldest);
    }
    messages_.push(m);
  }
  if (dropped != nullptr) {
    VortelTalkData::logMessageEvent("DROPPED OLDEST INCOMING MESSAGE (QUEUE FULL)", dropped,
                                    VortelTalkUtils::kLogWithoutBody);
    delete dropped;
  }
  return true;
}

bool MessageQueue::enqueue(std::unique_ptr<Message> message) {
  if (!enqueue(message.get())) return false;
  // Ownership is released only after the queue has taken the message; on failure the unique_ptr
  // deletes it.
  message.release();
  return true;
}

Message* MessageQueue::dequeue(int key) {
  QoVector<Message> expired;
  Message* result = nullptr;
  QoString name;
  {
    ObjectLock lock(this);
    name = name_;
    QoVector<Message> aside;
    while (messages_.count() > 0) {
      Message* front = messages_.at(0);
      if (front->isExpired()) {
        expired.push(messages_.removeAt(0));
        continue;
      }
      // With key -1, every "Ignore" message is set aside; otherwise only those whose received,
      // result or error serial equals key. An "Ignore" message that does not match is returned
      // like any other.
      if (front->type == "Ignore" &&
          (key == -1 || key == front->receivedSerial || key == front->resultSerial || key == front->errorSerial)) {
        aside.push(messages_.removeAt(0));
        continue;
      }
      result = messages_.removeAt(0);
      break;
    }
    // Set-aside messages go back at the end, behind whatever the scan did not reach.
    for (int i = 0; i < aside.count(); ++i) messages_.push(aside.at(i));
  }
  notifyAndDelete(expired, name);
  // The "picked" event is forwarded after the lock is released, now that the caller owns the
  // message.
  if (result != nullptr && !name.isEmpty() && result->type != "Debug") {
    VortelTalkData::forwardMessageEvent(result, "FWDMESSAGES", name.c_str(), "picked");
  }
  return result;
}

void MessageQueue::expire() {
  QoVector<Message> expired;
  QoString name;
  {
    ObjectLock lock(this);
    name = name_;
    // Walks backwards so removals do not shift unvisited indexes; the notices therefore go out
    // newest first.
    for (int i = messages_.count() - 1; i >= 0; --i) {
      if (messages_.at(i)->isExpired()) expired.push(messages_.removeAt(i));
    }
  }
  notifyAndDelete(expired, name);
}

bool MessageQueue::removeWatchdog(int serial, const char* peer) {
  // A serial of -1 matches no watchdog.
  if (serial == -1) return false;
  QoVector<Message> gone;
  {
    ObjectLock lock(this);
    for (int i = messages_.count() - 1; i >= 0; --i) {
      Message* m = messages_.at(i);
      if (!isWatchdog(m) || m->serialNumber != static_cast<uint32_t>(serial)) continue;
      if (peer != nullptr) {
        const QoString expected = m->getHeader(kPeerHeader);
        // A watchdog with no Peer header matches any peer.
        if (!expected.isEmpty() && expected != peer) continue;
      }
      gone.push(messages_.removeAt(i));
    }
  }
  // Removed watchdogs are deleted without notices; the result is always false.
  for (int i = 0; i < gone.count(); ++i) delete gone.at(i);
  return false;
}

bool MessageQueue::findByTarget(const char* target) const {
  ObjectLock lock(this);
  for (int i = 0; i < messages_.count(); ++i) {
    if (messages_.at(i)->target == target) return true;
  }
  return false;
}

bool MessageQueue::isEmpty() const {
  ObjectLock lock(this);
  return messages_.count() == 0;
}

int MessageQueue::count() const {
  ObjectLock lock(this);
  return messages_.count();
}

void MessageQueue::setName(const char* name) {
  ObjectLock lock(this);
  name_ = name != nullptr ? name : "";
}

QoString MessageQueue::getName() const {
  ObjectLock lock(this);
  return name_;
}

void MessageQueue::setLimit(int maxMessages) {
  ObjectLock lock(this);
  // A negative limit is treated as 0, no bound.
  limit_ = maxMessages < 0 ? 0 : maxMessages;
}

int MessageQueue::getDiagnostics(QoString& out, const char* path) const {
  ObjectLock lock(this);
  // A path starting "/log" lists only "Log" messages, and any other path lists every message
  // except those; the return value is how many were written.
  const bool logOnly = QoString(path).startsWith("/log");
  int appended = 0;
  for (int i = 0; i < messages_.count(); ++i) {
    const Message* m = messages_.at(i);
    if ((m->type == "Log") != logOnly) continue;
    m->getDiagnostics(out, path);
    ++appended;
  }
  return appended;
}

Message* MessageQueue::copyAt(int index) const {
  ObjectLock lock(this);
  const Message* m = messages_.at(index);
  // The copy belongs to the caller.
  return m != nullptr ? new Message(*m) : nullptr;
}

void MessageQueue::ageForRetry(Message* m) {
  const int64_t now = getTimeSeconds();
  int64_t stamp;
  // The first retry records the message's timestamp as QUEUESTAMP; later retries read it back,
  // parsed as an unsigned 32-bit value.
  if (!m->hasHeader("QUEUESTAMP")) {
    QoString text;
    text.appendNumber64(m->timestamp);
    m->setHeader("QUEUESTAMP", text.c_str());
    stamp = static_cast<int64_t>(readUnsigned32(text.c_str()));
  } else {
    stamp = static_cast<int64_t>(readUnsigned32(m->getHeader("QUEUESTAMP").c_str()));
  }
  // Within 600 s of the stamp, the timestamp moves to now, e.g. stamp 1000 and now 1300 give 1300.
  // Past that, e.g. now 1700, the timestamp returns to 1000 and the timeout is capped at 599 (0
  // becomes 1), so 1000 + 599 lies before now.
  if (now < stamp + kDefaultTimeoutSeconds) {
    m->timestamp = now;
    return;
  }
  m->timestamp = stamp;
  if (m->timeout == 0) m->timeout = 1;
  else if (m->timeout >= kDefaultTimeoutSeconds) m->timeout = kDefaultTimeoutSeconds - 1;
}

}  // namespace QvObjects::VortelTalkData
