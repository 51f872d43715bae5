// The state of one endpoint, shared by the endpoint and whoever is working
// on it at the moment (the pump, the background thread, a sender inside the
// process). The endpoint's destructor closes it; it is freed, with its
// queues, when the last user lets go.
#pragma once

#include <atomic>
#include <mutex>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"
#include "vorteltalk/endpoint/message_queue.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"

namespace QvObjects {

class InterAppStream;
class VortelTalkContext;

namespace VortelTalkData {

class PrivateData : public QoLockable {
 public:
  // The most messages the incoming queue holds before the oldest is dropped.
  static constexpr int kIncomingLimit = 1000;
  // How long a write waits for room in a busy reader's queue before the
  // message is queued for a later pass instead.
  static constexpr int kWriteWaitMs = 50;

  PrivateData(VortelTalk* owner, VortelTalkContext* context, const char* name);
  PrivateData(const PrivateData&) = delete;
  PrivateData& operator=(const PrivateData&) = delete;

  void retain() { refs_.fetch_add(1); }
  void release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

  // Ends the endpoint's part: the stream and every handler go now; the
  // queues stay until the last user lets go.
  void close();
  bool isClosed() const;

  // The operations of VortelTalk, which forwards here.
  QoString getSpecifier() const;
  bool setSpecifier(const char* name);
  VortelTalkContext* getContext() const;
  void setContext(VortelTalkContext* context);
  // The context given at construction (null: the current one).
  VortelTalkContext* contextField() const;
  // The context deleted the endpoint: it must not leave it again.
  void detachFromContext();
  bool isDetached() const;

  VortelTalk::MsgHandler* findHandler(const char* type, int serial, const char* peer) const;
  VortelTalk::MsgHandler* addHandler(VortelTalk::MsgHandler* handler);
  VortelTalk::MsgHandler* removeHandler(const char* type, int serial, const char* peer);
  bool deleteHandler(VortelTalk::MsgHandler* handler);
  bool dropSerial(int serial, const char* peer);
  int handlerCount() const;

  bool hasIncoming() const;
  bool hasOutgoing() const;
  int descriptor() const;
  bool send(Message* m, bool allowLaunch, int64_t waitSeconds, const char* launchParams);
  bool sendReply(const Message* o, const char* kind, Message* r);
  bool sendResult(const Message* o, const char* text);
  bool sendError(const Message* o, const char* text, long code, int64_t waitSeconds);
  bool waitForReply(const Message* m, int64_t seconds);
  bool sendQueued();
  bool processIncoming(int key, bool dispatch);
  bool readStream();
  void dispatch(const Message* m);
  void getDiagnostics(QoString& out, const char* path) const;

  // Writes text to the target's mailslot through this endpoint's stream,
  // waiting up to waitMs for room in the target's queue.
  bool writeToMailslot(const char* target, const QoString& text, int waitMs);
  bool hasStream() const;

  VortelTalk* owner() const;
  bool isRegistered() const { return registered_; }
  void setRegistered(bool on) { registered_ = on; }

  MessageQueue incoming;
  MessageQueue outgoing;

 private:
  ~PrivateData() override;
  // The peer a reply's sender stands for: null when the sender is this
  // endpoint itself (its own notices speak for every peer).
  const char* peerOf(const Message* m, const QoString& own) const;

  std::atomic<int> refs_{1};
  VortelTalk* owner_;
  VortelTalkContext* context_;
  bool detached_ = false;
  bool closed_ = false;
  InterAppStream* stream_ = nullptr;
  bool registered_ = false;
  QoVector<VortelTalk::MsgHandler> handlers_;
  // Held from the look at the outgoing queue to the write or the queueing of
  // a message, and for a whole sendQueued pass, so that no message passes
  // the ones queued before it for its target. The stream is not deleted
  // while it is held. Taken before this object's own lock.
  mutable std::recursive_mutex sendMutex_;
  // Held from reading a datagram to queueing its messages, so that they
  // enter the incoming queue in arrival order whichever thread reads them.
  std::recursive_mutex readMutex_;
};

// A specifier's text without its group part.
QoString withoutGroupText(const QoString& specifier);

// Holds one reference to an endpoint's state for a scope.
class CoreRef {
 public:
  // Adopts a reference the caller already holds (the context's retain...).
  explicit CoreRef(PrivateData* adopted = nullptr) : core_(adopted) {}
  ~CoreRef() {
    if (core_ != nullptr) core_->release();
  }
  CoreRef(const CoreRef&) = delete;
  CoreRef& operator=(const CoreRef&) = delete;

  // Takes a new reference.
  static PrivateData* retain(PrivateData* core) {
    if (core != nullptr) core->retain();
    return core;
  }

  PrivateData* operator->() const { return core_; }
  PrivateData* get() const { return core_; }
  explicit operator bool() const { return core_ != nullptr; }

 private:
  PrivateData* core_;
};

}  // namespace VortelTalkData
}  // namespace QvObjects
