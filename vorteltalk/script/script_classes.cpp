#include "vorteltalk/script/script_classes.h"

#include <atomic>
#include <mutex>

#include "platform/never_destroyed.h"
#include "scripting/engine.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/script/loquary_localizer.h"
#include "vorteltalk/script/proxy_object.h"
#include "vorteltalk/script/vorteltalk_live_object_factory.h"

namespace QvObjects {

namespace {

std::atomic<bool> startedLibrary{false};

// Registration and unregistration run one at a time: the look for a class
// object or a running library and what follows from it belong together, or
// two threads both start the library and both add the classes.
std::mutex& registrationMutex() {
  // Never destroyed: a thread may still register while the process exits.
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

constexpr char16_t kClassName[] = u"VortelTalk";

}  // namespace

const std::vector<ExtraScriptClass>& extraScriptClasses() {
  static const std::vector<ExtraScriptClass> classes{
      {u"ProxyObject", []() -> RiRuru::LiveObject* { return new ProxyObject(ProxyObject::kClassFlag); }},
  };
  return classes;
}

RiRuru::Localizer* makeScriptLocalizer() { return new LoquaryLocalizer(); }

bool scriptClassesStartedLibrary() { return startedLibrary.load(); }

bool VortelTalk::registerScriptClasses(const RiRuru::String& specifier, bool synchronous) {
  const std::lock_guard guard(registrationMutex());
  if (VortelTalkLiveObjectFactory::find() != nullptr) {
    setContext(VortelTalkLiveObjectFactory::getContext());
    return true;
  }
  // Only the call that started the library sets the flag; a later one that
  // found it running leaves it as it is.
  if (currentContext() == nullptr && init(specifier.toUtf8().c_str(), synchronous)) startedLibrary = true;
  auto* factory = new VortelTalkLiveObjectFactory(makeScriptLocalizer());
  RiRuru::LiveObject::addFactory(factory, 0x10000);
  factory->release();
  for (const ExtraScriptClass& extra : extraScriptClasses()) {
    RiRuru::LiveObject* classObject = extra.make();
    if (classObject == nullptr) continue;
    RiRuru::LiveObject::addFactory(classObject, 0x10000);
    classObject->release();
  }
  return true;
}

bool VortelTalk::unregisterScriptClasses() {
  const std::lock_guard guard(registrationMutex());
  if (!startedLibrary.exchange(false)) return true;
  const auto& extras = extraScriptClasses();
  for (auto it = extras.rbegin(); it != extras.rend(); ++it) {
    QvScript::Engine::invalidateClassAll(it->name);
    RiRuru::LiveObject::removeFactory(it->name);
  }
  QvScript::Engine::invalidateClassAll(kClassName);
  RiRuru::LiveObject::removeFactory(kClassName);
  return term();
}

}  // namespace QvObjects
