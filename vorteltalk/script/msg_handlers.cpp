/*
 * Carries endpoint messages into script code. runWithMessageObject wraps a message in a non-owning
 * script object for the length of one call. QuorvelHandler::handle takes the script library lock
 * and sends codes 2 to 6 to dispatchReply, which picks a booked callback or a temporary
 * class-level GenericMsgHandler. Every other code goes to evaluate, which calls
 * VortelTalk.onReceive under its own time limit. GenericMsgHandler calls a named on-function of
 * the script object it holds a reference to.
 */
#include "vorteltalk/script/msg_handlers.h"

#include "scripting/riruru_base.h"
#include "scripting/script_container.h"
#include "vorteltalk/script/vorteltalk_live_object_factory.h"

namespace QvObjects {

int runWithMessageObject(VortelTalk::Message* message, const std::function<int(const RiRuru::Array&)>& run) {
  auto* object = new VortelTalkLiveObject(message, false);
  int code;
  {
    // The argument array lives only in this block, so its reference to the object is gone before
    // the count is read below.
    const RiRuru::Array args{RiRuru::Variant(static_cast<RiRuru::LiveObject*>(object))};
    code = run(args);
  }
  // The message is the dispatcher's and goes when dispatch ends: a script
  // that kept the object finds an empty message of the object's own.
  if (object->getRefCount() > 1 && !object->ownsMessage()) object->detachMessage();
  // Gives back the reference from new; the object lives on only when the script kept it.
  object->release();
  return code;
}

// ---- QuorvelHandler ----

VortelTalkLiveObject::QuorvelHandler::QuorvelHandler(QvScript::Engine* engine) : engine_(engine) {}

void VortelTalkLiveObject::QuorvelHandler::attach(VortelTalk*) {}

void VortelTalkLiveObject::QuorvelHandler::setTimeLimit(int milliseconds) {
  // Zero or a negative limit falls back to the default rather than meaning no limit.
  timeLimitMs_ = milliseconds > 0 ? milliseconds : QvScript::kDefaultTimeLimitMs;
}

int VortelTalkLiveObject::QuorvelHandler::handle(int code, VortelTalk::Message* message, QoString* result) {
  // The lock is held for the whole dispatch, callbacks and evaluation included.
  const RiRuru::Lock lock;
  static const char* const kinds[] = {"Received", "Result", "Error", "Timeout", "Log"};
  // Codes map to kinds by offset: 2 is "Received", 3 "Result", 6 "Log"; any other code is
  // evaluated as a received body.
  if (code >= 2 && code <= 6) return dispatchReply(code, kinds[code - 2], message, result);
  return runWithMessageObject(message, [&](const RiRuru::Array& args) { return evaluate(args, result); });
}

int VortelTalkLiveObject::QuorvelHandler::dispatchReply(int code, const char* kind, VortelTalk::Message* message,
                                                        QoString* result) {
  VortelTalk* main = VortelTalk::getMain();
  VortelTalk::MsgHandler* booked = nullptr;
  if (main != nullptr) {
    // A callback waits for the reply of the application its request went
    // to: a reply from anyone else must not reach it.
    const QoString own = main->getSpecifier();
    // A message without a sender, or from this endpoint itself, is looked up by kind and serial
    // alone.
    const bool fromElsewhere = !message->sender.isEmpty() && message->sender != own;
    booked = main->findHandler(kind, static_cast<int>(message->serialNumber),
                               fromElsewhere ? message->sender.c_str() : nullptr);
  }
  if (booked != nullptr && booked != this) {
    // The extra reference keeps the booked handler alive for the length of its handle call.
    booked->retain();
    const int outcome = booked->handle(code, message, result);
    booked->release();
    return outcome;
  }
  // No callback for this message: the class-level one (VortelTalk.onResult).
  VortelTalkLiveObjectFactory* factory = VortelTalkLiveObjectFactory::find();
  if (factory == nullptr) return 0;
  // Serial -1 ties it to no request; it calls "on" plus the kind, such as onResult, on the factory
  // object and is released at once.
  auto* temporary = new GenericMsgHandler(factory, kind, -1);
  const int outcome = temporary->handle(code, message, result);
  temporary->release();
  return outcome;
}

int VortelTalkLiveObject::QuorvelHandler::evaluate(const RiRuru::Array& arguments, QoString* result) {
  if (engine_ == nullptr) return 32;
  const QvScript::ErrorState saved = engine_->saveErrorState();
  // The caller's error state is saved and cleared so only this call's errors are seen, then
  // restored at the end so the caller's own error survives.
  engine_->clearError();
  // Received bodies run under their own limit: a body that never ends must
  // not hold the thread that pumps.
  const int previousLimit = engine_->getTimeLimit();
  engine_->setTimeLimit(timeLimitMs_);
  RiRuru::Variant value;
  RiRuru::Variant classObject;
  int code = 0;
  // When the VortelTalk property is missing nothing is called, and with no error set the result is
  // the text of an empty value with code 0.
  if (engine_->getProperty(RiRuru::Variant(), u"VortelTalk", classObject) == RiRuru::kErrNone) {
    code = engine_->callMethod(classObject, u"onReceive", arguments, value);
  }
  engine_->setTimeLimit(previousLimit);
  QoString text;
  if (!engine_->hasError()) {
    text = textOf(value);
    // A nonzero return from callMethod that set no engine error still counts as success.
    code = 0;
  } else {
    text = QoString(QvScript::ScriptContainer::errorMessage(engine_).toUtf8().c_str());
    code = engine_->getErrorCode();
    // An interrupted or failed evaluation is never reported as a success.
    if (code == 0) code = QvScript::kErrScript;
  }
  engine_->restoreErrorState(saved);
  // The text is written only when asked for; the code is returned either way.
  if (result != nullptr) *result = text;
  return code;
}

// ---- GenericMsgHandler ----

VortelTalkLiveObject::GenericMsgHandler::GenericMsgHandler(RiRuru::LiveObject* scriptObject, const char* kind,
                                                           int serial)
    : scriptObject_(scriptObject), serial_(serial), type_(kind) {
  // The reference taken here is given back in the destructor.
  if (scriptObject_ != nullptr) scriptObject_->addRef();
}

VortelTalkLiveObject::GenericMsgHandler::~GenericMsgHandler() {
  // The factory drops this handler's booking records before the script object is released.
  if (VortelTalkLiveObjectFactory* factory = VortelTalkLiveObjectFactory::find()) factory->dropHandler(this);
  if (scriptObject_ != nullptr) scriptObject_->release();
}

int VortelTalkLiveObject::GenericMsgHandler::handle(int, VortelTalk::Message* message, QoString*) {
  // Without a script object there is nothing to call.
  if (scriptObject_ == nullptr) return RiRuru::kErrNotFound;
  QoString name("on");
  name.append(type_);
  // Example: type "Result" with suffix "Done" calls onResultDone; with no suffix, onResult.
  if (!suffix_.isEmpty()) name.append(suffix_);
  const RiRuru::String function = RiRuru::String::fromUtf8(name.c_str());
  return runWithMessageObject(message, [&](const RiRuru::Array& args) {
    RiRuru::Variant ignored;
    // The function's return value is discarded; only invoke's code goes back.
    return scriptObject_->invoke(function, args, ignored);
  });
}

}  // namespace QvObjects
