/*
 * Keeps an ordered, mutex-guarded list of member records, filled from a static table at
 * construction or by registerProperty at run time. Lookups and members() return copies taken under
 * the lock, so callers never hold references into the list. Methods keep their signature split by
 * parseSignature.
 */
#include "scripting/live_property_manager.h"

#include <atomic>

#include "scripting/riruru_base.h"

namespace RiRuru {

// Example: "number,count:int,label" gives type "number", then argument "count" of type "int" and
// argument "label" with an empty type, since a piece without ':' is all name.
void parseSignature(const String& signature, PropertyInfo& info) {
  String rest = signature;
  info.type = rest.split(u',');
  info.argNames.clear();
  info.argTypes.clear();
  while (!rest.isEmpty()) {
    String type = rest.split(u',');
    String name = type.split(u':');
    info.argNames.push_back(name);
    info.argTypes.push_back(type);
  }
}

LivePropertyManager::LivePropertyManager(const PropertyEntry* table) {
  // Stops at a null table or at an entry whose name, id and flags are all zero; other entries
  // without a name are skipped.
  for (const PropertyEntry* e = table; e && !(e->name == nullptr && e->id == 0 && e->flags == 0); ++e) {
    if (e->name == nullptr) continue;
    registerProperty(String::fromUtf8(e->name), e->id, e->flags, String::fromUtf8(e->type ? e->type : ""));
  }
}

int LivePropertyManager::registerProperty(const String& name, int32_t id, int32_t flags, const String& type) {
  if (name.isEmpty() && id != 0) return kErrBadArgument;
  PropertyInfo info;
  info.name = name;
  info.id = id;
  info.flags = flags;
  // Only the low three bits decide, so 0xC5 (method and hidden) is still parsed as a method.
  if (isMethodFlags(flags)) parseSignature(type, info);
  else info.type = type;
  std::lock_guard guard(mutex_);
  // One registration can drop two members: the one with its id and another with its name.
  std::erase_if(members_, [&](const PropertyInfo& m) { return m.id == id || (!name.isEmpty() && m.name == name); });
  members_.push_back(std::move(info));
  return kErrNone;
}

int LivePropertyManager::unregisterProperty(int32_t id) {
  std::lock_guard guard(mutex_);
  return std::erase_if(members_, [&](const PropertyInfo& m) { return m.id == id; }) ? kErrNone : kErrNotFound;
}

std::optional<PropertyInfo> LivePropertyManager::findByName(const String& name) const {
  if (name.isEmpty()) return std::nullopt;
  std::lock_guard guard(mutex_);
  for (const PropertyInfo& m : members_) {
    if (m.name == name) return m;
  }
  return std::nullopt;
}

std::optional<PropertyInfo> LivePropertyManager::findByID(int32_t id) const {
  std::lock_guard guard(mutex_);
  for (const PropertyInfo& m : members_) {
    if (m.id == id) return m;
  }
  return std::nullopt;
}

std::vector<PropertyInfo> LivePropertyManager::members() const {
  std::lock_guard guard(mutex_);
  return members_;
}

int32_t LivePropertyManager::newID() {
  // Table ids are small numbers or four characters packed into 32 bits (up
  // to 0x7f7f7f7f); run-time ids count down from the top of the negative
  // range, where neither kind lies.
  static std::atomic<int32_t> next{-0x10000000};
  // fetch_sub returns the old value, so the first id is -0x10000000 and each later one is one
  // lower.
  return next.fetch_sub(1);
}

}  // namespace RiRuru
