/*
 * Gives script objects __defineGetter__ and __defineSetter__. call stores a mapping from a
 * property to a function name in getters_ or setters_, keyed by the member id as decimal text. get
 * and put run the mapped function and fall back to the plain LiveObject property when none is
 * found. runAccessor does the lookup and the call, holding tablesMutex_ only around table access.
 * registerProxyClass and unregisterProxyClass add the class to the script engines and take it
 * away.
 */
#include "vorteltalk/script/proxy_object.h"

#include <cstdio>
#include <new>

#include "platform/never_destroyed.h"
#include "scripting/engine.h"
#include "scripting/riruru_base.h"

namespace QvObjects {
namespace {

RiRuru::LivePropertyManager& proxyTable() {
  // The table ends with a null entry; both hidden methods take a property name and a function name
  // and return a boolean.
  static const RiRuru::PropertyEntry table[] = {
      {"__defineGetter__", ProxyObject::kDefineGetter, RiRuru::kPropMethod | RiRuru::kPropHidden,
       "boolean,propName:string,funcName:string"},
      {"__defineSetter__", ProxyObject::kDefineSetter, RiRuru::kPropMethod | RiRuru::kPropHidden,
       "boolean,propName:string,funcName:string"},
      {nullptr, 0, 0, nullptr}};
  static platform::NeverDestroyed<RiRuru::LivePropertyManager> manager(table);
  return *manager;
}

// The tables' key for a member id.
RiRuru::String idKey(int32_t id) {
  char text[16];
  // Example: id 42 gives "42"; sixteen bytes hold any signed 32-bit value, the longest being
  // "-2147483648".
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(id));
  return RiRuru::String::fromUtf8(text);
}

}  // namespace

ProxyObject::ProxyObject(int32_t flags) : RiRuru::LiveObject(u"ProxyObject", flags) {
  // The second argument is false only for the class object.
  setPropertyManager(&proxyTable(), (flags & kClassFlag) == 0);
  setObjectFlags(getObjectFlags() | kProxyFlag);
}

// A clone is a fresh ProxyObject; accessor mappings are not copied.
int ProxyObject::clone(bool, RiRuru::LiveObject** result) {
  if (!result) return RiRuru::kErrBadArgument;
  try {
    *result = new ProxyObject;
  } catch (const std::bad_alloc&) {
    *result = nullptr;
    // On allocation failure the out pointer is null and the error is set on this object.
    return setError(RiRuru::kErrOutOfMemory, 0);
  }
  return RiRuru::kErrNone;
}

RiRuru::String ProxyObject::getterOf(int32_t id) {
  std::lock_guard guard(tablesMutex_);
  const RiRuru::String* name = getters_.get(idKey(id));
  return name ? *name : RiRuru::String();
}

RiRuru::String ProxyObject::setterOf(int32_t id) {
  std::lock_guard guard(tablesMutex_);
  const RiRuru::String* name = setters_.get(idKey(id));
  return name ? *name : RiRuru::String();
}

bool ProxyObject::runAccessor(RiRuru::HashTable& table, int32_t id, const RiRuru::Array& args, RiRuru::Variant& result,
                              int* code) {
  RiRuru::String name;
  // Only members with a name can have accessors; any other id falls through to the plain property.
  if (getNameForID(id, name) != RiRuru::kErrNone) return false;
  const RiRuru::String key = idKey(id);
  RiRuru::String function;
  {
    std::lock_guard guard(tablesMutex_);
    const RiRuru::String* mapped = table.get(key);
    // A missing or empty mapping returns false, so get and put use the plain property.
    if (!mapped || mapped->isEmpty()) return false;
    function = *mapped;
  }
  if (!canInvoke(function)) return false;
  {
    std::lock_guard guard(tablesMutex_);
    // The mapping is removed while the function runs, so using the same property inside it reaches
    // the plain property instead of recursing. The mutex is not held during invoke, so the
    // function can call __defineGetter__ without blocking.
    table.remove(key);
  }
  *code = invoke(function, args, result);
  if (*code != RiRuru::kErrNone) {
    // The script's own error text goes with the code to whoever reads the
    // property.
    QvScript::Engine* engine = QvScript::Engine::getCurrent();
    // The engine's message goes with the error only when a current engine reports one.
    setError(*code, id, engine && engine->hasError() ? engine->getErrorMessage() : RiRuru::String());
  }
  {
    // A function that mapped the property anew keeps its new mapping.
    std::lock_guard guard(tablesMutex_);
    if (!table.contains(key)) table.set(key, function);
  }
  // True means the accessor ran, whatever its code; the caller returns that code.
  return true;
}

int ProxyObject::get(int32_t id, RiRuru::Variant& result) {
  int code = RiRuru::kErrNone;
  if (runAccessor(getters_, id, RiRuru::Array(), result, &code)) return code;
  return LiveObject::get(id, result);
}

int ProxyObject::put(int32_t id, const RiRuru::Variant& value) {
  int code = RiRuru::kErrNone;
  RiRuru::Variant ignored;
  // A setter gets the new value as its only argument; its return value is dropped.
  if (runAccessor(setters_, id, RiRuru::Array{value}, ignored, &code)) return code;
  return LiveObject::put(id, value);
}

int ProxyObject::call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) {
  if (id == kDefineGetter) {
    // The call itself returns kErrNone; the boolean result tells whether defineAccessor succeeded.
    result = defineAccessor(args, getters_);
    return RiRuru::kErrNone;
  }
  if (id == kDefineSetter) {
    result = defineAccessor(args, setters_);
    return RiRuru::kErrNone;
  }
  return LiveObject::call(id, args, result);
}

bool ProxyObject::defineAccessor(const RiRuru::Array& args, RiRuru::HashTable& table) {
  if (args.isEmpty()) return false;
  const RiRuru::String propName = args[0].toString();
  // An undefined function name means the mapping is to be removed.
  const RiRuru::String funcName = args[1].isDefined() ? args[1].toString() : RiRuru::String();
  int32_t id = 0;
  const bool known = getIDForName(propName, &id) == RiRuru::kErrNone;
  if (funcName.isEmpty()) {
    // Removal also deletes the member id, so the plain property goes with it.
    if (known) {
      {
        std::lock_guard guard(tablesMutex_);
        table.remove(idKey(id));
      }
      deleteID(id);
    }
    return true;
  }
  // An unknown property gets a new read-write member id before it is mapped.
  if (!known && createIDForName(propName, RiRuru::kPropReadWrite, &id) != RiRuru::kErrNone) return false;
  std::lock_guard guard(tablesMutex_);
  // A second define for the same property replaces the earlier function.
  table.set(idKey(id), funcName);
  return true;
}

int registerProxyClass() {
  ProxyObject* classObject = nullptr;
  try {
    classObject = new ProxyObject(ProxyObject::kClassFlag);
  } catch (const std::bad_alloc&) {
    return RiRuru::kErrOutOfMemory;
  }
  const int code = RiRuru::LiveObject::addFactory(classObject, QvScript::kEngineTypeDefault);
  // The local reference from new is released whether or not registration succeeded.
  classObject->release();
  return code;
}

int unregisterProxyClass() {
  // Engines drop the class first; then the factory is removed.
  QvScript::Engine::invalidateClassAll(u"ProxyObject");
  return RiRuru::LiveObject::removeFactory(u"ProxyObject");
}

}  // namespace QvObjects
