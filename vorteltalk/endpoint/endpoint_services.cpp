#include "vorteltalk/endpoint/endpoint_services.h"

#include "platform/never_destroyed.h"
#include "vorteltalk/endpoint/message_events.h"
#include "vorteltalk/endpoint/private_data.h"
#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier_services.h"
#include "vorteltalk/system/launch.h"

namespace QvObjects {
namespace {

using VortelTalkData::CoreRef;

// Web addresses started through launchApplication name the main endpoint as
// their sender.
QoString mainEndpointSpecifier() {
  VortelTalk* main = VortelTalk::getMain();
  return main != nullptr ? QoString(main->getSpecifier().c_str()) : QoString();
}

// The notice of a message that timed out goes from the main endpoint, with a
// fresh serial number for a version 1.0 request.
bool sendTimeoutNotice(const Message& expired, const char* kind, const char* queueName) {
  Message notice;
  notice.target = expired.sender;
  notice.sender = expired.target;
  VortelTalkContext* context = VortelTalkContext::get();
  if (expired.version == "" || expired.version == "1.0") {
    notice.type = expired.type;
    notice.serialNumber = context != nullptr ? context->nextSerialNumber() : 0;
  } else {
    notice.type = kind;
    notice.serialNumber = expired.serialNumber;
  }
  VortelTalkData::logMessageEvent("REMOVING MSG - NOTIFYING SENDER", &notice, VortelTalkUtils::kLogWithBody);
  if (queueName != nullptr && *queueName != '\0' && expired.type != "Debug") {
    VortelTalkData::forwardMessageEvent(&expired, "FWDMESSAGES", queueName, "timed out");
  }
  if (context == nullptr) return false;
  CoreRef main(context->retainMainCore());
  if (!main) return false;
  return main->send(&notice, false, 0, nullptr);
}

// What the specifiers ask of the current context.
bool currentName(QoString& name) {
  VortelTalkContext* context = VortelTalkContext::get();
  if (context == nullptr) return false;
  name = context->getName();
  return true;
}

// While the library is being set up its context is not asked: a probe then
// goes out under a name of its own.
bool probeSender(QoString& name, uint32_t& serial) {
  VortelTalkContext* context = isSetupRunning() ? nullptr : VortelTalkContext::get();
  if (context == nullptr) return false;
  name = context->getName();
  serial = context->nextSerialNumber();
  return true;
}

// A specifier asks a running application's background thread through here.
QoString pingForSpecifier(const char* target, const char* key, int64_t seconds) {
  return VortelTalk::ping(target, key, seconds);
}

}  // namespace

EndpointServices& endpointServices() {
  static platform::NeverDestroyed<EndpointServices> services;
  return *services;
}

void installEndpointHooks() {
  setLaunchSenderSource(&mainEndpointSpecifier);
  VortelTalkData::setTimeoutNoticeSender(&sendTimeoutNotice);
  SpecifierServices& specifiers = specifierServices();
  specifiers.ownName = &currentName;
  specifiers.probeSender = &probeSender;
  specifiers.ping = &pingForSpecifier;
}

}  // namespace QvObjects
