/*
 * Implements the live-object base. Member lookup consults the property manager's table first, when
 * it is in charge, and then the run-time members. Values live in a map keyed by engine serial and
 * member id, so each engine keeps its own stored functions while serial 0 holds C++'s. Errors are
 * recorded on the object and can be pushed into the running engine. A process-wide registry holds
 * one reference to each registered class object and bumps a generation count on every change.
 */
#include "scripting/live_object.h"

#include <atomic>

#include "platform/never_destroyed.h"

namespace RiRuru {
namespace {

struct FactoryRegistry {
  std::mutex mutex;
  std::vector<std::pair<String, LiveObject*>> classes;
  // Atomic so getFactoryGeneration can read it without taking the mutex.
  std::atomic<uint64_t> generation{1};
};

FactoryRegistry& registry() {
  static platform::NeverDestroyed<FactoryRegistry> instance;  // lives to the end of the process
  return *instance;
}

}  // namespace

LiveBase::LiveBase(const String& className, int32_t flags) : className_(className), objectFlags_(flags) {}

LiveBase::~LiveBase() = default;

void LiveBase::setPropertyManager(LivePropertyManager* manager, bool inCharge) {
  std::lock_guard guard(mutex_);
  manager_ = manager;
  managerInCharge_ = inCharge;
}

int LiveBase::clone(bool, LiveObject** result) {
  if (result) *result = nullptr;
  // Plain objects cannot be constructed from; the result is nulled so that callers never see a
  // stale pointer.
  return setError(kErrBadArgument, 0, className_ + u" is not a class");
}

int LiveBase::initialize(const Array&) { return kErrNone; }

int LiveBase::getIDForName(const String& name, int32_t* id) {
  std::lock_guard guard(mutex_);
  // Table members come first, so a table name shadows a run-time member with the same name.
  if (manager_ && managerInCharge_) {
    if (const auto info = manager_->findByName(name)) {
      if (id) *id = info->id;
      return kErrNone;
    }
  }
  for (const auto& [memberId, member] : dynamic_) {
    if (member.name == name) {
      if (id) *id = memberId;
      return kErrNone;
    }
  }
  return kErrNotFound;
}

int LiveBase::getFlagsForID(int32_t id, int32_t* flags) {
  std::lock_guard guard(mutex_);
  if (manager_ && managerInCharge_) {
    if (const auto info = manager_->findByID(id)) {
      if (flags) *flags = info->flags;
      return kErrNone;
    }
  }
  const auto it = dynamic_.find(id);
  if (it == dynamic_.end()) return kErrNotFound;
  if (flags) *flags = it->second.flags;
  return kErrNone;
}

int LiveBase::getNameForID(int32_t id, String& name) {
  std::lock_guard guard(mutex_);
  if (manager_ && managerInCharge_) {
    if (const auto info = manager_->findByID(id)) {
      name = info->name;
      return kErrNone;
    }
  }
  const auto it = dynamic_.find(id);
  if (it == dynamic_.end()) return kErrNotFound;
  name = it->second.name;
  return kErrNone;
}

int LiveBase::createIDForName(const String& name, int32_t flags, int32_t* id) {
  if (name.isEmpty()) return kErrBadArgument;
  std::lock_guard guard(mutex_);
  // Qualified call: only the base's own names count, not an override's. The recursive mutex lets
  // it lock again, and holding the lock across lookup and insert stops two threads from creating
  // the same name twice.
  if (LiveBase::getIDForName(name, id) == kErrNone) return kErrNone;
  const int32_t fresh = LivePropertyManager::newID();
  dynamic_[fresh] = Member{name, flags ? flags : kPropReadWrite};
  if (id) *id = fresh;
  return kErrNone;
}

int LiveBase::deleteID(int32_t id) {
  // Declared before the guard, so the removed values are destroyed after the mutex is unlocked.
  std::vector<Variant> dropped;  // released after the lock
  std::lock_guard guard(mutex_);
  // Only run-time members are in dynamic_, so table ids give not found. The loop below drops the
  // member's values for every engine.
  if (dynamic_.erase(id) == 0) return kErrNotFound;
  for (auto it = values_.begin(); it != values_.end();) {
    if (it->first.second == id) {
      dropped.push_back(std::move(it->second));
      it = values_.erase(it);
    } else {
      ++it;
    }
  }
  return kErrNone;
}

std::vector<String> LiveBase::getEnumerableNames() {
  std::lock_guard guard(mutex_);
  std::vector<String> names;
  if (manager_ && managerInCharge_) {
    for (const PropertyInfo& info : manager_->members()) {
      if (!info.name.isEmpty() && !isHiddenFlags(info.flags)) names.push_back(info.name);
    }
  }
  for (const auto& [memberId, member] : dynamic_) {
    if (!isHiddenFlags(member.flags)) names.push_back(member.name);
  }
  return names;
}

bool LiveBase::findValue(int32_t id, Variant& value) {
  std::lock_guard guard(mutex_);
  const uint64_t engine = currentEngineSerial();
  auto it = values_.find({engine, id});
  // A running engine sees its own value, else the C++ default under key 0. While engine 7 runs, a
  // value stored only by engine 5 is not found.
  if (it == values_.end() && engine != 0) it = values_.find({0, id});
  if (it != values_.end()) {
    value = it->second;
    return true;
  }
  if (engine != 0) return false;
  // Outside any script (a reply dispatched by the pump), the value any live
  // engine stored serves.
  for (const auto& [key, stored] : values_) {
    const auto& script = stored.getScriptValue();
    if (key.second == id && (!script || script->isAlive())) {
      value = stored;
      return true;
    }
  }
  return false;
}

int LiveBase::get(int32_t id, Variant& result) {
  if (findValue(id, result)) {
    const auto& script = result.getScriptValue();
    if (!script || script->isAlive()) return kErrNone;
    // A value whose engine has gone is treated as absent.
    result.erase();
  }
  return kErrNotFound;
}

int LiveBase::put(int32_t id, const Variant& value) {
  int32_t flags = 0;
  if (getFlagsForID(id, &flags) != kErrNone) return setError(kErrNotFound, id);
  if (isReadOnlyFlags(flags) || isMethodFlags(flags)) {
    String name;
    getNameForID(id, name);
    return setError(kErrBadArgument, id, name + u" cannot be written");
  }
  // Declared before the guard, so the replaced value is destroyed only after the mutex is
  // released.
  Variant old;
  std::lock_guard guard(mutex_);
  // Keyed by the running engine, so a write made with no script running (serial 0) becomes the
  // shared default.
  Variant& slot = values_[{currentEngineSerial(), id}];
  old = std::move(slot);
  slot = value;
  return kErrNone;
}

int LiveBase::call(int32_t id, const Array& args, Variant& result) {
  Variant function;
  // Only a callable script value stored under id can be called, with this object as `this`.
  if (!findValue(id, function) || !function.getScriptValue() || !function.getScriptValue()->isCallable()) {
    return setError(kErrNotFound, id);
  }
  return function.getScriptValue()->callAsFunction(static_cast<LiveObject*>(this), args, result);
}

int LiveBase::toString(String& text) {
  text = u"[object " + className_ + u"]";
  return kErrNone;
}

void LiveBase::notify(Broadcaster*, uint32_t, void*) {}

int LiveBase::addComponent(LiveComponent*) { return kErrBadArgument; }

int LiveBase::invoke(const String& function, const Array& args, Variant& result) {
  result.erase();
  int32_t id = 0;
  // Unlike call, a miss here returns its code without recording an error.
  if (getIDForName(function, &id) != kErrNone) return kErrNotFound;
  Variant value;
  if (!findValue(id, value) || !value.getScriptValue() || !value.getScriptValue()->isCallable()) {
    return kErrNotFound;
  }
  return value.getScriptValue()->callAsFunction(static_cast<LiveObject*>(this), args, result);
}

bool LiveBase::canInvoke(const String& function) {
  int32_t id = 0;
  if (getIDForName(function, &id) != kErrNone) return false;
  Variant value;
  return findValue(id, value) && value.getScriptValue() && value.getScriptValue()->isAlive() &&
         value.getScriptValue()->isCallable();
}

int LiveBase::setError(int code, int32_t id, const String& message, bool raise) {
  // Success leaves the last error unchanged.
  if (code == kErrNone) return code;
  String text = message;
  if (text.isEmpty()) {
    String name;
    if (getNameForID(id, name) != kErrNone) name = numberToString(id);
    // For class "Doc", an id 12 with no name and code 2, the text is "Doc.12: error 2".
    text = className_ + u"." + name + u": error " + numberToString(code);
  }
  {
    std::lock_guard guard(mutex_);
    lastError_ = text;
  }
  // Raised after the lock's scope ends, so the engine's error handling runs without this object's
  // mutex held.
  if (raise) raiseCurrentEngineError(code, text);
  return code;
}

String LiveBase::getLastError() {
  std::lock_guard guard(mutex_);
  return lastError_;
}

int LiveBase::addFactory(LiveObject* classObject, uint32_t) {
  if (!classObject) return kErrBadArgument;
  FactoryRegistry& r = registry();
  LiveObject* replaced = nullptr;
  {
    std::lock_guard guard(r.mutex);
    // The reference is taken before any replacement, so registering the same object again adds one
    // reference and releases one, leaving its count unchanged.
    classObject->addRef();
    bool found = false;
    for (auto& [name, object] : r.classes) {
      if (name == classObject->getClassName()) {
        replaced = object;
        object = classObject;
        found = true;
      }
    }
    if (!found) r.classes.emplace_back(classObject->getClassName(), classObject);
    r.generation.fetch_add(1);
  }
  // The displaced object is released outside the registry lock.
  if (replaced) replaced->release();
  return kErrNone;
}

LiveObject* LiveBase::getFactory(const String& name, uint32_t) {
  FactoryRegistry& r = registry();
  std::lock_guard guard(r.mutex);
  for (const auto& [className, object] : r.classes) {
    if (className == name) return object;
  }
  return nullptr;
}

int LiveBase::removeFactory(const String& name) {
  FactoryRegistry& r = registry();
  LiveObject* removed = nullptr;
  {
    std::lock_guard guard(r.mutex);
    for (auto it = r.classes.begin(); it != r.classes.end(); ++it) {
      if (it->first == name) {
        removed = it->second;
        r.classes.erase(it);
        r.generation.fetch_add(1);
        break;
      }
    }
  }
  if (!removed) return kErrNotFound;
  removed->release();
  return kErrNone;
}

void LiveBase::removeAllFactories() {
  FactoryRegistry& r = registry();
  std::vector<std::pair<String, LiveObject*>> removed;
  {
    std::lock_guard guard(r.mutex);
    // Swapped out under the lock and released afterwards. The generation moves even when the
    // registry was already empty.
    removed.swap(r.classes);
    r.generation.fetch_add(1);
  }
  for (auto& [name, object] : removed) object->release();
}

std::vector<std::pair<String, LiveObject*>> LiveBase::getFactories() {
  FactoryRegistry& r = registry();
  std::lock_guard guard(r.mutex);
  // Each entry gains a reference for the caller, who must release each returned object.
  for (auto& entry : r.classes) entry.second->addRef();
  return r.classes;
}

uint64_t LiveBase::getFactoryGeneration() { return registry().generation.load(); }

bool LiveBase::isFactory(LiveObject* object) {
  FactoryRegistry& r = registry();
  std::lock_guard guard(r.mutex);
  for (const auto& entry : r.classes) {
    // Compared by pointer, not by class name.
    if (entry.second == object) return true;
  }
  return false;
}

}  // namespace RiRuru
