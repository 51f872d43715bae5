// The member table of a live object: properties and methods by name and id,
// each with flags and a type (a property) or a signature (a method: result
// type, then ",name:type" per argument).
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "scripting/riruru_string.h"

namespace RiRuru {

// Member flags.
constexpr int32_t kPropReadOnly = 0x41;
constexpr int32_t kPropReadWrite = 0x42;
constexpr int32_t kPropMethod = 0x45;
constexpr int32_t kPropHidden = 0x80;

inline bool isMethodFlags(int32_t flags) { return (flags & 0x07) == (kPropMethod & 0x07); }
inline bool isReadOnlyFlags(int32_t flags) { return (flags & 0x07) == (kPropReadOnly & 0x07); }
inline bool isHiddenFlags(int32_t flags) { return (flags & kPropHidden) != 0; }

// One entry of a static member table; a table ends with an all-zero entry.
struct PropertyEntry {
  const char* name;
  int32_t id;
  int32_t flags;
  const char* type;
};

struct PropertyInfo {
  String name;
  int32_t id = 0;
  int32_t flags = 0;
  String type;                   // property type, or a method's result type
  std::vector<String> argNames;  // a method's arguments, from its signature
  std::vector<String> argTypes;
};

class LivePropertyManager {
 public:
  LivePropertyManager() = default;
  explicit LivePropertyManager(const PropertyEntry* table);
  LivePropertyManager(const LivePropertyManager&) = delete;
  LivePropertyManager& operator=(const LivePropertyManager&) = delete;

  // Adds a member; a member of the same name or id is replaced. 0, or 19 for
  // an empty name with a non-zero id.
  int registerProperty(const String& name, int32_t id, int32_t flags, const String& type);
  int unregisterProperty(int32_t id);

  std::optional<PropertyInfo> findByName(const String& name) const;
  std::optional<PropertyInfo> findByID(int32_t id) const;
  // Members in the order they were registered.
  std::vector<PropertyInfo> members() const;

  // A fresh id, never handed out before in this process, for members made at
  // run time. Such ids are above every id a table uses.
  static int32_t newID();

 private:
  mutable std::mutex mutex_;
  std::vector<PropertyInfo> members_;
};

// A method signature split into result type and arguments.
void parseSignature(const String& signature, PropertyInfo& info);

}  // namespace RiRuru
