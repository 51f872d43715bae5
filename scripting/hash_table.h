// A table from text keys to owned texts.
#pragma once

#include <optional>
#include <unordered_map>

#include "scripting/riruru_string.h"

namespace RiRuru {

class HashTable {
 public:
  // Sets or replaces the value of key.
  void set(const String& key, const String& value) { items_[key] = value; }
  const String* get(const String& key) const {
    const auto it = items_.find(key);
    return it == items_.end() ? nullptr : &it->second;
  }
  bool contains(const String& key) const { return items_.count(key) != 0; }
  // Takes the value out of the table.
  std::optional<String> take(const String& key) {
    const auto it = items_.find(key);
    if (it == items_.end()) return std::nullopt;
    String value = std::move(it->second);
    items_.erase(it);
    return value;
  }
  bool remove(const String& key) { return items_.erase(key) != 0; }
  void clear() { items_.clear(); }
  size_t count() const { return items_.size(); }

 private:
  std::unordered_map<String, String> items_;
};

}  // namespace RiRuru
