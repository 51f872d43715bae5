#include "vorteltalk/script/script_classes.h"

#include <atomic>

#include "scripting/engine.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/script/vorteltalk_live_object_factory.h"

namespace QvObjects {

namespace {

std::atomic<bool> startedLibrary{false};

constexpr char16_t kClassName[] = u"VortelTalk";

}  // namespace

const std::vector<ExtraScriptClass>& extraScriptClasses() {
  static const std::vector<ExtraScriptClass> classes;
  return classes;
}

RiRuru::Localizer* makeScriptLocalizer() { return nullptr; }

bool scriptClassesStartedLibrary() { return startedLibrary.load(); }

bool VortelTalk::registerScriptClasses(const RiRuru::String& specifier, bool synchronous) {
  if (VortelTalkLiveObjectFactory::find() != nullptr) {
    setContext(VortelTalkLiveObjectFactory::getContext());
    return true;
  }
  if (currentContext() == nullptr) startedLibrary = init(specifier.toUtf8().c_str(), synchronous);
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
