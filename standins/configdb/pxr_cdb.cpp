// Stand-in for the configuration database library: entities with named
// properties in numbered collections, read from the text file named by
// ZERIN_CDB_DATA.
//
//   version 2 0 0 0 0        the five version words (default 2 0 0 0 0)
//   tick 42                  the tick count (default 1)
//   fail tick                the tick-count call fails
//   collection 1             the entities below belong to collection 1 (from 0)
//   fail entities            creating the current collection's entity iterator fails
//   entity NAME              a new entity in the current collection
//   property NAME = VALUE    a property of the current entity, in file order
//   fail properties          creating the current entity's property iterator fails
//
// Without a readable file every version word is 0 (the library cannot
// serve). Names and values stay valid until their iterator is released.
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "standins/configdb/datafile.h"
#include "vorteltalk/connectors/config_db_entry_points.h"

#define CDB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kOk = 0;
constexpr int kEnd = 1;
constexpr int kNotFound = 2;
constexpr int kFailed = 3;
constexpr int kBadArgument = 4;

struct Entity {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
  bool failProperties = false;
};

struct Collection {
  std::vector<Entity> entities;
  bool failEntities = false;
};

struct CdbData {
  bool usable = false;
  int version[5] = {2, 0, 0, 0, 0};
  uint64_t tick = 1;
  bool failTick = false;
  std::map<int, Collection> collections;

  static bool parse(const std::vector<configdb::Line>& lines, CdbData& data) {
    Collection* collection = &data.collections[0];
    Entity* entity = nullptr;
    for (const configdb::Line& line : lines) {
      unsigned long long number = 0;
      if (line.word == "version") {
        std::istringstream words(line.argument);
        int read = 0;
        long v = 0;
        while (read < 5 && words >> v) data.version[read++] = static_cast<int>(v);
        if (read != 5 || !(words >> std::ws).eof()) return false;
      } else if (line.word == "tick") {
        if (!configdb::readNumber(line.argument, number)) return false;
        data.tick = number;
      } else if (line.word == "collection") {
        if (!configdb::readNumber(line.argument, number) || number > 1000) return false;
        collection = &data.collections[static_cast<int>(number)];
        entity = nullptr;
      } else if (line.word == "entity") {
        if (line.argument.empty()) return false;
        collection->entities.push_back(Entity{line.argument, {}, false});
        entity = &collection->entities.back();
      } else if (line.word == "property") {
        std::string name;
        std::string value;
        if (entity == nullptr || !configdb::splitPair(line.argument, name, value)) return false;
        entity->properties.emplace_back(std::move(name), std::move(value));
      } else if (line.word == "fail") {
        if (line.argument == "tick") {
          data.failTick = true;
        } else if (line.argument == "entities") {
          collection->failEntities = true;
        } else if (line.argument == "properties" && entity != nullptr) {
          entity->failProperties = true;
        } else {
          return false;
        }
      } else {
        return false;
      }
    }
    return true;
  }
};

configdb::DataFile<CdbData>& dataFile() {
  // An object, not a leaked pointer: the library is unloaded and loaded
  // again many times in one process, and each unload must free it.
  static configdb::DataFile<CdbData> file("ZERIN_CDB_DATA");
  return file;
}

struct EntityIterator {
  std::shared_ptr<const CdbData> data;
  const Collection* collection;
  size_t next = 0;
};

struct PropertyIterator {
  std::shared_ptr<const CdbData> data;
  const Entity* entity;
  size_t next = 0;
};

}  // namespace

CDB_EXPORT int PxrCdbGetLibVersion(int* major, int* minor, int* third, int* fourth, int* fifth) {
  const std::shared_ptr<const CdbData> data = dataFile().reload();
  int* out[5] = {major, minor, third, fourth, fifth};
  for (int i = 0; i < 5; ++i) {
    if (out[i] != nullptr) *out[i] = data->usable ? data->version[i] : 0;
  }
  return data->usable ? kOk : kFailed;
}

#ifndef CONFIGDB_WITHOUT_TICK_COUNT
CDB_EXPORT int PxrCdbGetTickCount(uint64_t* count) {
  if (count == nullptr) return kBadArgument;
  *count = 0;
  const std::shared_ptr<const CdbData> data = dataFile().reload();
  if (!data->usable || data->failTick) return kFailed;
  *count = data->tick;
  return kOk;
}
#endif

CDB_EXPORT int PxrCdbCreateEntityIterator(int collection, int /*reserved*/, void** iterator) {
  if (iterator == nullptr) return kBadArgument;
  *iterator = nullptr;
  std::shared_ptr<const CdbData> data = dataFile().reload();
  if (!data->usable) return kFailed;
  const auto found = data->collections.find(collection);
  if (found == data->collections.end()) return kNotFound;
  if (found->second.failEntities) return kFailed;
  auto* it = new (std::nothrow) EntityIterator{std::move(data), &found->second, 0};
  if (it == nullptr) return kFailed;
  *iterator = it;
  return kOk;
}

CDB_EXPORT int PxrCdbStepEntityIterator(void* iterator, const char** entity) {
  if (iterator == nullptr || entity == nullptr) return kBadArgument;
  auto* it = static_cast<EntityIterator*>(iterator);
  if (it->next >= it->collection->entities.size()) return kEnd;
  *entity = it->collection->entities[it->next++].name.c_str();
  return kOk;
}

CDB_EXPORT int PxrCdbCreatePropertyIterator(int collection, const char* entity, void** iterator) {
  if (iterator == nullptr || entity == nullptr) return kBadArgument;
  *iterator = nullptr;
  std::shared_ptr<const CdbData> data = dataFile().current();
  const auto found = data->collections.find(collection);
  if (found == data->collections.end()) return kNotFound;
  for (const Entity& candidate : found->second.entities) {
    if (candidate.name != entity) continue;
    if (candidate.failProperties) return kFailed;
    auto* it = new (std::nothrow) PropertyIterator{std::move(data), &candidate, 0};
    if (it == nullptr) return kFailed;
    *iterator = it;
    return kOk;
  }
  return kNotFound;
}

CDB_EXPORT int PxrCdbStepPropertyIterator(void* iterator, const char** name, const char** value) {
  if (iterator == nullptr || name == nullptr || value == nullptr) return kBadArgument;
  auto* it = static_cast<PropertyIterator*>(iterator);
  if (it->next >= it->entity->properties.size()) return kEnd;
  const auto& property = it->entity->properties[it->next++];
  *name = property.first.c_str();
  *value = property.second.c_str();
  return kOk;
}

CDB_EXPORT int PxrCdbReleasePropertyIterator(void* iterator) {
  if (iterator == nullptr) return kBadArgument;
  delete static_cast<PropertyIterator*>(iterator);
  return kOk;
}

CDB_EXPORT int PxrCdbReleaseEntityIterator(void* iterator) {
  if (iterator == nullptr) return kBadArgument;
  delete static_cast<EntityIterator*>(iterator);
  return kOk;
}

// The stand-in answers the calls the connector makes, in the types it makes
// them with.
static_assert(std::is_same_v<decltype(&PxrCdbGetLibVersion), PxrCdbGetLibVersionFn>);
static_assert(std::is_same_v<decltype(&PxrCdbCreateEntityIterator), PxrCdbCreateEntityIteratorFn>);
static_assert(std::is_same_v<decltype(&PxrCdbStepEntityIterator), PxrCdbStepEntityIteratorFn>);
static_assert(std::is_same_v<decltype(&PxrCdbCreatePropertyIterator), PxrCdbCreatePropertyIteratorFn>);
static_assert(std::is_same_v<decltype(&PxrCdbStepPropertyIterator), PxrCdbStepPropertyIteratorFn>);
static_assert(std::is_same_v<decltype(&PxrCdbReleasePropertyIterator), PxrCdbReleasePropertyIteratorFn>);
static_assert(std::is_same_v<decltype(&PxrCdbReleaseEntityIterator), PxrCdbReleaseEntityIteratorFn>);
#ifndef CONFIGDB_WITHOUT_TICK_COUNT
static_assert(std::is_same_v<decltype(&PxrCdbGetTickCount), PxrCdbGetTickCountFn>);
#endif
