// A configuration database held in memory, for the connector's walk without
// the library: collections of entities, each with its properties in order.
// It counts the iterators it makes and releases, and can refuse an iterator
// where a test asks. No test framework, so fuzz targets take it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vorteltalk/connectors/cdb_connector.h"

namespace testsupport {

class MemoryCdb : public QvObjects::CdbWrapper {
 public:
  using Property = std::pair<std::string, std::string>;
  struct Entity {
    std::string name;
    std::vector<Property> properties;
    // Its property iterator cannot be made.
    bool failIterator = false;
  };
  std::map<int, std::vector<Entity>> collections;
  // The collection's entity iterator cannot be made.
  std::map<int, bool> failEntityIterator;
  uint64_t tick = 7;
  int created = 0;
  int released = 0;

  bool isLoaded() override { return true; }
  int createEntityIterator(int collection, int, void** iterator) override {
    if (failEntityIterator[collection]) return 3;
    *iterator = new Cursor{collection, nullptr, 0};
    ++created;
    return 0;
  }
  int stepEntityIterator(void* iterator, const char** entity) override {
    auto* cursor = static_cast<Cursor*>(iterator);
    const auto& entities = collections[cursor->collection];
    if (cursor->next >= entities.size()) return 1;
    *entity = entities[cursor->next++].name.c_str();
    return 0;
  }
  int createPropertyIterator(int collection, const char* entity, void** iterator) override {
    for (const Entity& e : collections[collection]) {
      if (e.name != entity) continue;
      if (e.failIterator) return 3;
      *iterator = new Cursor{collection, &e, 0};
      ++created;
      return 0;
    }
    return 2;
  }
  int stepPropertyIterator(void* iterator, const char** name, const char** value) override {
    auto* cursor = static_cast<Cursor*>(iterator);
    if (cursor->next >= cursor->entity->properties.size()) return 1;
    const Property& p = cursor->entity->properties[cursor->next++];
    *name = p.first.c_str();
    *value = p.second.c_str();
    return 0;
  }
  int releasePropertyIterator(void* iterator) override { return release(iterator); }
  int releaseEntityIterator(void* iterator) override { return release(iterator); }
  int getTickCount(uint64_t* count) override {
    *count = tick;
    return 0;
  }
  int getLibVersion(int* major, int*, int*, int*, int*) override {
    *major = 2;
    return 0;
  }

 private:
  struct Cursor {
    int collection;
    const Entity* entity;
    size_t next;
  };
  int release(void* iterator) {
    if (iterator == nullptr) return 4;
    delete static_cast<Cursor*>(iterator);
    ++released;
    return 0;
  }
};

// The configuration-database connector of the launcher over a database of
// these (which it takes over).
class MemoryCdbConnector : public QvObjects::CdbConnector {
 public:
  explicit MemoryCdbConnector(MemoryCdb* database) : CdbConnector("tqllauncher-7.0", database) {}
};

}  // namespace testsupport
