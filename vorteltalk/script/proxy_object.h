// The script class "ProxyObject": a script makes one with new ProxyObject(),
// defines functions on it and maps property names to them with
// __defineGetter__(name, function) and __defineSetter__(name, function).
// Reading a mapped property calls its getter without arguments, writing it
// calls its setter with the value. While a getter or setter runs, its own
// mapping is taken out, so inside it the property is an ordinary one.
#pragma once

#include <cstdint>
#include <mutex>

#include "scripting/hash_table.h"
#include "scripting/live_object.h"
#include "scripting/live_property_manager.h"

namespace QvObjects {

class ProxyObject : public RiRuru::LiveObject {
 public:
  enum : int32_t { kDefineGetter = 2000, kDefineSetter = 2001 };
  // Script-object flags: kClassFlag marks the class object, and every proxy
  // object carries kProxyFlag.
  static constexpr int32_t kClassFlag = 1;
  static constexpr int32_t kProxyFlag = 2;

  // flags kClassFlag makes the class object, whose two methods are not its
  // members; instances come from its clone.
  explicit ProxyObject(int32_t flags = 0);

  int clone(bool copy, RiRuru::LiveObject** result) override;
  int get(int32_t id, RiRuru::Variant& result) override;
  int put(int32_t id, const RiRuru::Variant& value) override;
  int call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) override;

  // The function mapped to a property, or empty.
  RiRuru::String getterOf(int32_t id);
  RiRuru::String setterOf(int32_t id);

 protected:
  ~ProxyObject() override = default;

 private:
  // Maps argument 0 (a property name) to argument 1 (a function name) in
  // table; an empty function name removes the mapping and the property.
  bool defineAccessor(const RiRuru::Array& args, RiRuru::HashTable& table);
  // Runs the function that table maps id to, with args, when the object can
  // invoke it; false leaves the operation to the base class.
  bool runAccessor(RiRuru::HashTable& table, int32_t id, const RiRuru::Array& args, RiRuru::Variant& result, int* code);

  std::mutex tablesMutex_;
  RiRuru::HashTable getters_;
  RiRuru::HashTable setters_;
};

// Registers the class "ProxyObject" with the script library (0, or the
// library's code), and takes it out of the engines and the library again.
int registerProxyClass();
int unregisterProxyClass();

}  // namespace QvObjects
