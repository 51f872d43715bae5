// The interface of what an endpoint runs for a message.
#pragma once

#include <atomic>

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/endpoint/vorteltalk.h"

namespace QvObjects {

// Handlers are reference counted: an endpoint holds one reference for its
// list and dispatch holds another while a handler runs, so a handler may be
// removed, even by its own handle, without being freed under its feet.
// Never delete a handler; call release().
class VortelTalk::MsgHandler : public QoHeap {
 public:
  MsgHandler() = default;
  MsgHandler(const MsgHandler&) = delete;
  MsgHandler& operator=(const MsgHandler&) = delete;

  // Told which endpoint now holds the handler.
  virtual void attach(VortelTalk* endpoint);
  // Handles a copy of a message; result may be filled. 0 means success, any
  // other value is an error code.
  virtual int handle(int code, Message* message, QoString* result) = 0;
  // The message type served; "Quorvel" in the base.
  virtual QoString getType();
  // The serial served; -1 (every serial) in the base.
  virtual int getSerial();

  // The peer a serial handler expects its reply from ("" for any); set by
  // the endpoint when the request goes out.
  QoString getPeer() const;
  void setPeer(const char* peer);

  void retain() { refs_.fetch_add(1); }
  void release() {
    if (refs_.fetch_sub(1) == 1) delete this;
  }

 protected:
  ~MsgHandler() override = default;

 private:
  std::atomic<int> refs_{1};
  QoLockable peerLock_;
  QoString peer_;
};

}  // namespace QvObjects
