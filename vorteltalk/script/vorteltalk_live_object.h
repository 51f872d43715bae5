// Messages as script objects: the script class "VortelTalk" for one message
// and "VortelTalkHeaders" for its custom headers.
#pragma once

#include <mutex>

#include "scripting/engine.h"
#include "scripting/live_object.h"
#include "scripting/live_property_manager.h"
#include "scripting/riruru_string.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"

namespace QvObjects {

// The custom headers of one message, one string property per header. The
// message is not owned: the message object that made this one points it at
// its new message, or at none when it goes, so a headers object a script
// kept never reads a message that is gone (it then reads as empty).
class HeaderObject : public RiRuru::LiveObject {
 public:
  explicit HeaderObject(VortelTalk::Message* message);

  void setMessage(VortelTalk::Message* message);

  // Every name is a header: a name not known yet becomes a new property.
  int getIDForName(const RiRuru::String& name, int32_t* id) override;
  // The first header of that exact name; 2 when the message has none.
  int get(int32_t id, RiRuru::Variant& result) override;
  int put(int32_t id, const RiRuru::Variant& value) override;

 protected:
  ~HeaderObject() override;

 private:
  void registerHeader(const RiRuru::String& name, int32_t* id);

  std::mutex mutex_;
  VortelTalk::Message* message_;
  RiRuru::LivePropertyManager manager_;
  RiRuru::Encoder encoder_;
};

class VortelTalkLiveObject : public RiRuru::LiveObject {
 public:
  enum : int32_t {
    kSender = 1,
    kTarget = 2,
    kTimeout = 3,
    kType = 4,
    kBody = 5,
    kHeaders = 6,
    kSend = 101,
    kSendResult = 102,
    kPump = 103,
  };

  class QuorvelHandler;
  class GenericMsgHandler;

  // A message object owning a new default message.
  VortelTalkLiveObject();
  // A message object around a message; owns says whether it deletes it.
  VortelTalkLiveObject(VortelTalk::Message* message, bool owns);

  VortelTalk::Message* getMessage() const { return message_; }
  bool ownsMessage() const { return owns_; }
  // Gives an object that does not own its message a new default message of
  // its own (the old one's contents are not copied).
  void detachMessage();

  // Registers the script object's callback "on" + kind (+ the custom type)
  // for the reply of that kind to message, when the object defines it.
  static bool registerCallback(VortelTalk::Message* message, QvScript::Engine* engine, RiRuru::LiveObject* scriptObject,
                               const char* kind, VortelTalk* endpoint);

  // Text of a script value as the library writes it: UTF-8.
  static QoString textOf(const RiRuru::Variant& value);
  static RiRuru::Variant scriptText(const QoString& text);
  // Every backslash doubled: how "Quorvel" bodies travel.
  static QoString doubledBackslashes(const QoString& text);

  int initialize(const RiRuru::Array& args) override;
  int get(int32_t id, RiRuru::Variant& result) override;
  int put(int32_t id, const RiRuru::Variant& value) override;
  int call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) override;

  static RiRuru::LivePropertyManager& messageProperties();

 protected:
  // For the class object: no message at all.
  struct NoMessage {};
  explicit VortelTalkLiveObject(NoMessage);
  ~VortelTalkLiveObject() override;

  RiRuru::Encoder encoder_;

 private:
  int send(const RiRuru::Array& args, RiRuru::Variant& result);
  int sendResult(const RiRuru::Array& args, RiRuru::Variant& result);
  int readUrl(const RiRuru::Variant& url);

  VortelTalk::Message* message_ = nullptr;
  bool owns_ = false;
  std::mutex headersMutex_;
  HeaderObject* headers_ = nullptr;
};

}  // namespace QvObjects
