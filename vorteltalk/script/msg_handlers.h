// The message handlers that bring messages to scripts: one that runs every
// message reaching an endpoint in a script engine, and one that calls a
// script object's reply callback (onResult and the like) for one message.
#pragma once

#include <functional>

#include "scripting/engine.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/script/vorteltalk_live_object.h"

namespace QvObjects {

class VortelTalkLiveObject::QuorvelHandler : public VortelTalk::MsgHandler {
 public:
  // The engine is not owned; it must outlive the handler's use.
  explicit QuorvelHandler(QvScript::Engine* engine);

  void attach(VortelTalk* endpoint) override;
  // Replies (codes 2-6) go to the reply callbacks; anything else is handed
  // to VortelTalk.onReceive in the engine.
  int handle(int code, VortelTalk::Message* message, QoString* result) override;
  // Calls VortelTalk.onReceive with the arguments under the time limit:
  // 0 and its value as text, or the error's code and message.
  virtual int evaluate(const RiRuru::Array& arguments, QoString* result);

  // How long one received body may run, in milliseconds.
  void setTimeLimit(int milliseconds);
  int getTimeLimit() const { return timeLimitMs_; }
  QvScript::Engine* getEngine() const { return engine_; }

 protected:
  ~QuorvelHandler() override = default;

 private:
  int dispatchReply(int code, const char* kind, VortelTalk::Message* message, QoString* result);

  QvScript::Engine* engine_;
  int timeLimitMs_ = QvScript::kDefaultTimeLimitMs;
};

class VortelTalkLiveObject::GenericMsgHandler : public VortelTalk::MsgHandler {
 public:
  // Holds a reference to the script object while it lives.
  GenericMsgHandler(RiRuru::LiveObject* scriptObject, const char* kind, int serial);

  int handle(int code, VortelTalk::Message* message, QoString* result) override;
  QoString getType() override { return type_; }
  int getSerial() override { return serial_; }
  void setSuffix(const char* suffix) { suffix_ = suffix; }
  QoString getSuffix() const { return suffix_; }
  RiRuru::LiveObject* getScriptObject() const { return scriptObject_; }

 protected:
  // Drops its booking records and lets the script object go.
  ~GenericMsgHandler() override;

 private:
  RiRuru::LiveObject* scriptObject_;
  int serial_;
  QoString type_;
  QoString suffix_;
};

// The names callers use.
using QuorvelHandler = VortelTalkLiveObject::QuorvelHandler;
using GenericMsgHandler = VortelTalkLiveObject::GenericMsgHandler;

// Runs a message handed to a script: wraps it in a message object that does
// not own it, calls run with it alone in an argument array, and detaches the
// object afterwards when the script kept it.
int runWithMessageObject(VortelTalk::Message* message, const std::function<int(const RiRuru::Array&)>& run);

}  // namespace QvObjects
