/*
 * Implements the script class "VortelTalk", which exposes a VortelTalk::Message to scripts, and
 * the "VortelTalkHeaders" object behind its headers property. VortelTalkLiveObject maps its script
 * properties to the message's fields through one shared property table, creates a HeaderObject the
 * first time headers is read, and on send installs a handler for each on<kind> function the script
 * object defines. HeaderObject turns each header name into a property id of its own and reads or
 * writes the message while holding its mutex and an ObjectLock; the owner clears or replaces that
 * message through setMessage when it is destroyed or detaches. initialize reads a
 * "zerin-vorteltalk" URL through a temporary URLObject and puts its path and query into the
 * message's fields.
 */
#include "vorteltalk/script/vorteltalk_live_object.h"

#include "platform/never_destroyed.h"
#include "scripting/engine.h"
#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/script/msg_handlers.h"
#include "vorteltalk/script/url_object.h"
#include "vorteltalk/script/vorteltalk_live_object_factory.h"

namespace QvObjects {

namespace {

constexpr int32_t kHeaderFlags = 0x10002;
// Compared with the parsed URL scheme in readUrl; URLs with any other scheme set no fields.
constexpr char16_t kScheme[] = u"zerin-vorteltalk";

}  // namespace

// ---- HeaderObject ----

HeaderObject::HeaderObject(VortelTalk::Message* message) : RiRuru::LiveObject(u"VortelTalkHeaders"), message_(message) {
  // Each headers object has its own manager_, because header names become properties per message.
  setPropertyManager(&manager_);
  if (message == nullptr) return;
  // The header list is walked while the message is locked; each name already present gets an id,
  // so scripts can enumerate it.
  ObjectLock lock(message);
  for (const VortelTalk::Header* h = message->firstHeader(); h != nullptr; h = h->next) {
    registerHeader(encoder_.decode(h->name.c_str()), nullptr);
  }
}

// Detaches manager_, a member, from the base class before the member is destroyed, since members
// go away ahead of the base.
HeaderObject::~HeaderObject() { setPropertyManager(nullptr); }

void HeaderObject::setMessage(VortelTalk::Message* message) {
  // mutex_ also guards message_ in get and put, so the owner can clear or swap it while a script
  // reads headers on another thread.
  std::lock_guard guard(mutex_);
  message_ = message;
}

void HeaderObject::registerHeader(const RiRuru::String& name, int32_t* id) {
  // A name that is already known keeps its id, so duplicate headers map to one property.
  if (const auto known = manager_.findByName(name)) {
    if (id) *id = known->id;
    return;
  }
  const int32_t fresh = RiRuru::LivePropertyManager::newID();
  manager_.registerProperty(name, fresh, kHeaderFlags, u"string");
  if (id) *id = fresh;
}

int HeaderObject::getIDForName(const RiRuru::String& name, int32_t* id) {
  // Any non-empty name is given an id, so reading a header the message lacks registers the name
  // and get then reports not found.
  if (name.isEmpty()) return RiRuru::kErrNotFound;
  registerHeader(name, id);
  return RiRuru::kErrNone;
}

int HeaderObject::get(int32_t id, RiRuru::Variant& result) {
  const auto info = manager_.findByID(id);
  if (!info) return LiveObject::get(id, result);
  // The name is encoded before the lock is taken; the message is compared in its encoded form.
  const std::string name = encoder_.encode(info->name);
  std::lock_guard guard(mutex_);
  if (message_ == nullptr) return setError(RiRuru::kErrNotFound, id);
  ObjectLock lock(message_);
  for (const VortelTalk::Header* h = message_->firstHeader(); h != nullptr; h = h->next) {
    // The first header whose name is equal wins; later headers with the same name are not read.
    if (h->name == name.c_str()) {
      result = RiRuru::Variant(encoder_.decode(h->value.c_str()));
      return RiRuru::kErrNone;
    }
  }
  return setError(RiRuru::kErrNotFound, id);
}

int HeaderObject::put(int32_t id, const RiRuru::Variant& value) {
  const auto info = manager_.findByID(id);
  if (!info) return LiveObject::put(id, value);
  std::lock_guard guard(mutex_);
  // A headers object whose message went has nothing to write into.
  if (message_ == nullptr) return setError(RiRuru::kErrNotFound, id);
  // Both name and value are encoded before they are handed to the message.
  message_->setHeader(encoder_.encode(info->name).c_str(), encoder_.encode(value.toString()).c_str());
  return RiRuru::kErrNone;
}

// ---- VortelTalkLiveObject ----

RiRuru::LivePropertyManager& VortelTalkLiveObject::messageProperties() {
  static const RiRuru::PropertyEntry table[] = {
      {"sender", kSender, RiRuru::kPropReadWrite, "string"},
      {"target", kTarget, RiRuru::kPropReadWrite, "string"},
      {"timeout", kTimeout, RiRuru::kPropReadWrite, "number"},
      {"type", kType, RiRuru::kPropReadWrite, "string"},
      {"body", kBody, RiRuru::kPropReadWrite, "string"},
      {"headers", kHeaders, RiRuru::kPropReadOnly, "VortelTalkHeaders"},
      {"send", kSend, RiRuru::kPropMethod, "boolean,timeout:number,launchParams:string"},
      {"sendResult", kSendResult, RiRuru::kPropMethod, "boolean,result:any"},
      {"pump", kPump, RiRuru::kPropMethod, "boolean"},
      {nullptr, 0, 0, nullptr}};
  // Never destroyed, and shared by every message object.
  static platform::NeverDestroyed<RiRuru::LivePropertyManager> manager(table);  // shared by every message object
  return *manager;
}

// The default constructor owns a fresh message, which the destructor deletes.
VortelTalkLiveObject::VortelTalkLiveObject() : VortelTalkLiveObject(new VortelTalk::Message, true) {}

VortelTalkLiveObject::VortelTalkLiveObject(VortelTalk::Message* message, bool owns)
    : RiRuru::LiveObject(u"VortelTalk"), message_(message), owns_(owns) {
  setPropertyManager(&messageProperties());
}

// Sets no property manager.
VortelTalkLiveObject::VortelTalkLiveObject(NoMessage) : RiRuru::LiveObject(u"VortelTalk") {}

VortelTalkLiveObject::~VortelTalkLiveObject() {
  // The factory drops whatever it booked for this object; the check keeps the factory from doing
  // this for itself.
  if (VortelTalkLiveObjectFactory* factory = VortelTalkLiveObjectFactory::find()) {
    if (factory != this) factory->dropScriptObject(this);
  }
  {
    std::lock_guard guard(headersMutex_);
    // The headers object may outlive this one if a script still holds it, so its message is
    // cleared first and its get and put then report not found.
    if (headers_ != nullptr) {
      headers_->setMessage(nullptr);
      headers_->release();
      headers_ = nullptr;
    }
  }
  if (owns_) delete message_;
}

void VortelTalkLiveObject::detachMessage() {
  // An owned message is kept; only a borrowed one is swapped for a new owned message, and the
  // borrowed one is left untouched.
  if (owns_) return;
  message_ = new VortelTalk::Message;
  owns_ = true;
  std::lock_guard guard(headersMutex_);
  // The headers object is pointed at the new message, so it keeps showing this object's headers.
  if (headers_ != nullptr) headers_->setMessage(message_);
}

QoString VortelTalkLiveObject::textOf(const RiRuru::Variant& value) {
  // Script text is stored in the message as UTF-8.
  return QoString(value.toString().toUtf8().c_str());
}

RiRuru::Variant VortelTalkLiveObject::scriptText(const QoString& text) {
  return RiRuru::Variant(RiRuru::String::fromUtf8(text.c_str()));
}

QoString VortelTalkLiveObject::doubledBackslashes(const QoString& text) {
  QoString out;
  // Each backslash is written twice: "a\b" becomes "a\\b".
  for (const char* p = text.c_str(); *p != '\0'; ++p) {
    out.append(*p);
    if (*p == '\\') out.append('\\');
  }
  return out;
}

int VortelTalkLiveObject::get(int32_t id, RiRuru::Variant& result) {
  if (message_ == nullptr) return LiveObject::get(id, result);
  switch (id) {
    case kSender: result = scriptText(message_->sender); break;
    case kTarget: result = scriptText(message_->target); break;
    case kType: result = scriptText(message_->type); break;
    case kBody: result = scriptText(message_->body); break;
    case kTimeout:
      // Only the low 32 bits count, read as signed: a stored 4294967295 reads back as -1, the
      // reverse of put.
      result = RiRuru::Variant(static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(message_->timeout))));
      break;
    case kHeaders: {
      std::lock_guard guard(headersMutex_);
      // Made once, under headersMutex_, and the reference is kept in headers_ until the destructor
      // releases it.
      if (headers_ == nullptr) headers_ = new HeaderObject(message_);
      result = RiRuru::Variant(static_cast<RiRuru::LiveObject*>(headers_));
      break;
    }
    default: return LiveObject::get(id, result);
  }
  return RiRuru::kErrNone;
}

int VortelTalkLiveObject::put(int32_t id, const RiRuru::Variant& value) {
  if (message_ == nullptr) return LiveObject::put(id, value);
  switch (id) {
    case kSender: message_->sender = textOf(value); break;
    case kTarget: message_->target = textOf(value); break;
    case kType: message_->type = textOf(value); break;
    case kBody: message_->body = textOf(value); break;
    case kTimeout:
      // A 32-bit value in the 64-bit field, upper half 0: -1 is 4294967295.
      message_->timeout = static_cast<int64_t>(value.toUint32());
      break;
    default: return LiveObject::put(id, value);
  }
  return RiRuru::kErrNone;
}

int VortelTalkLiveObject::call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) {
  if (message_ == nullptr) return LiveObject::call(id, args, result);
  switch (id) {
    case kSend: return setError(send(args, result), id);
    case kSendResult: return setError(sendResult(args, result), id);
    // The result is whatever pump returns.
    case kPump: result = RiRuru::Variant(VortelTalk::pump(3)); return RiRuru::kErrNone;
    default: return LiveObject::call(id, args, result);
  }
}

int VortelTalkLiveObject::send(const RiRuru::Array& args, RiRuru::Variant& result) {
  // An empty sender means the main endpoint, otherwise the endpoint with that name; when there is
  // none, 0 is returned and result is left as it was.
  VortelTalk* endpoint =
      message_->sender.isEmpty() ? VortelTalk::getMain() : VortelTalk::findEndpoint(message_->sender.c_str());
  if (endpoint == nullptr) return RiRuru::kErrNone;
  // Each send takes a new serial number from the endpoint's context, which the handlers booked
  // below carry.
  if (VortelTalkContext* context = endpoint->getContext()) message_->serialNumber = context->nextSerialNumber();
  // A message without a type is sent as "Quorvel", and only that type gets its backslashes
  // doubled.
  if (message_->type.isEmpty()) message_->type = "Quorvel";
  const QoString saved = message_->body;
  if (message_->type == "Quorvel") message_->body = doubledBackslashes(saved);
  // Cleared here, then rebuilt by registerCallback from the kinds the script handles.
  message_->responseRequest = "";
  if (QvScript::Engine* engine = QvScript::Engine::getCurrent()) {
    // Handlers are installed only when a script engine is running on this thread.
    for (const char* kind : {"Received", "Result", "Error", "Timeout", "Launched"}) {
      registerCallback(message_, engine, this, kind, endpoint);
    }
  }
  // Argument 0 is the wait in seconds and argument 1 the launch parameters; leaving either
  // undefined gives 0 or empty text.
  const int64_t waitSeconds = args.size() > 0 && args[0].isDefined() ? args[0].toInt32() : 0;
  const QoString params = args.size() > 1 && args[1].isDefined() ? textOf(args[1]) : QoString();
  result = RiRuru::Variant(endpoint->send(message_, true, waitSeconds, params.c_str()));
  // The body saved above is restored after the send, so the script reads back its undoubled text.
  message_->body = saved;
  return RiRuru::kErrNone;
}

int VortelTalkLiveObject::sendResult(const RiRuru::Array& args, RiRuru::Variant& result) {
  QoString text = textOf(args[0]);
  // The result text gets the same doubling as a body for "Quorvel" messages.
  if (message_->type == "Quorvel") text = doubledBackslashes(text);
  VortelTalk* main = VortelTalk::getMain();
  // False when there is no main endpoint.
  result = RiRuru::Variant(main != nullptr && main->sendResult(message_, text.c_str()));
  return RiRuru::kErrNone;
}

bool VortelTalkLiveObject::registerCallback(VortelTalk::Message* message, QvScript::Engine* engine,
                                            RiRuru::LiveObject* scriptObject, const char* kind, VortelTalk* endpoint) {
  if (message == nullptr || engine == nullptr || scriptObject == nullptr || endpoint == nullptr || kind == nullptr ||
      *kind == '\0') {
    return false;
  }
  QoString name("on");
  name.append(kind);
  const bool custom = message->isCustomType();
  // For a custom type the type is appended, so kind "Received" on type "Ping" looks for
  // "onReceivedPing".
  if (custom) name.append(message->type);
  RiRuru::Variant callback;
  if (engine->getProperty(RiRuru::Variant(scriptObject), RiRuru::String::fromUtf8(name.c_str()), callback) !=
          RiRuru::kErrNone ||
      !(callback.className() == u"Function")) {
    return false;
  }
  // Kinds are separated by single spaces, e.g. "Received Result".
  if (!message->responseRequest.isEmpty()) message->responseRequest.append(' ');
  message->responseRequest.append(kind);
  // The serial number is narrowed to int for the handler and for booking.
  const int serial = static_cast<int>(message->serialNumber);
  auto* handler = new GenericMsgHandler(scriptObject, kind, serial);
  if (custom) handler->setSuffix(message->type.c_str());
  // Booked before it is installed: once on the endpoint, a reply on another
  // thread may already be dropping it.
  if (VortelTalkLiveObjectFactory* factory = VortelTalkLiveObjectFactory::find()) {
    factory->book(engine, endpoint, scriptObject, handler, serial);
  }
  // When the endpoint hands back a handler that was replaced, it is released here.
  if (VortelTalk::MsgHandler* replaced = endpoint->addHandler(handler)) replaced->release();
  return true;
}

// The constructor's argument: a "zerin-vorteltalk" URL whose path names the
// target (and group) and whose query sets fields.
int VortelTalkLiveObject::initialize(const RiRuru::Array& args) {
  // Without an argument, or for a borrowed message, the base class handles initialisation and no
  // URL is read.
  if (args.isEmpty() || !owns_) return LiveObject::initialize(args);
  return readUrl(args[0]);
}

int VortelTalkLiveObject::readUrl(const RiRuru::Variant& value) {
  // A temporary URL object parses the text and is released once the four parts have been read; it
  // counts in URLObject::liveCount while it lives.
  URLObject* url = new URLObject;
  url->setUrl(value);
  RiRuru::Variant valid;
  RiRuru::Variant scheme;
  RiRuru::Variant path;
  RiRuru::Variant queryPart;
  url->get(URLObject::kValid, valid);
  url->get(URLObject::kScheme, scheme);
  url->get(URLObject::kPath, path);
  url->get(URLObject::kQuery, queryPart);
  url->release();
  // An argument that is not a valid URL is an error; a valid URL with another scheme returns 0 and
  // sets nothing.
  if (!valid.toBoolean()) return setError(RiRuru::kErrBadArgument, 0, u"VortelTalk: not a URL");
  if (scheme.toString() != RiRuru::String(kScheme)) return RiRuru::kErrNone;

  RiRuru::String rest = path.isUndefined() ? RiRuru::String() : path.toString();
  // Drops the text up to the first "/", i.e. the path's leading slash.
  rest.split(u'/');
  const auto segment = [&rest] {
    RiRuru::String part = rest.split(u'/');
    if (part.isEmpty()) {
      part = rest;
      rest.clear();
    }
    return part;
  };
  RiRuru::String target = segment();
  // A second segment names the group: path "/Chat/Room" gives target "Chat#Room", "/Chat" gives
  // "Chat", and for "/a/b/c" only "a#b" is kept.
  if (!rest.isEmpty()) target += u"#" + segment();
  put(kTarget, RiRuru::Variant(target));

  RiRuru::String query = queryPart.isUndefined() ? RiRuru::String() : queryPart.toString();
  while (!query.isEmpty()) {
    RiRuru::String parameter = query.split(u'&');
    // The name is split off at the first "=", so "body=a=b" puts "a=b" as the body.
    const RiRuru::String name = parameter.split(u'=');
    if (name == u"body") {
      put(kBody, RiRuru::Variant(parameter));
      continue;
    }
    if (name.isEmpty()) continue;
    const auto info = messageProperties().findByName(name);
    // Only names in the message table that are not methods are put, so "send=1" or an unknown name
    // is ignored, and every value goes through put like a script write.
    if (info && !RiRuru::isMethodFlags(info->flags)) put(info->id, RiRuru::Variant(parameter));
  }
  return RiRuru::kErrNone;
}

}  // namespace QvObjects
