// Reads arbitrary bytes as the properties of a configuration database: one
// property a line, "name=value", the line's first byte choosing collection 0
// or 1. The registry loads them as its process-wide connector; then every
// record and group entry goes through the queries, the group resolution, the
// diagnostics and the XML export.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/connectors/configuration_document.h"
#include "vorteltalk/connectors/cdb_connector.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using Property = std::pair<std::string, std::string>;

// A database of one entity per collection.
class BytesDatabase : public QvObjects::CdbWrapper {
 public:
  std::vector<Property> collections[2];

  bool isLoaded() override { return true; }
  int createEntityIterator(int collection, int, void** iterator) override {
    if (collection < 0 || collection > 1) return 2;
    *iterator = new Cursor{collection, 0};
    return 0;
  }
  int stepEntityIterator(void* iterator, const char** entity) override {
    auto* cursor = static_cast<Cursor*>(iterator);
    if (cursor->next++ > 0) return 1;
    *entity = "entity";
    return 0;
  }
  int createPropertyIterator(int collection, const char* entity, void** iterator) override {
    if (std::strcmp(entity, "entity") != 0) return 2;
    *iterator = new Cursor{collection, 0};
    return 0;
  }
  int stepPropertyIterator(void* iterator, const char** name, const char** value) override {
    auto* cursor = static_cast<Cursor*>(iterator);
    const std::vector<Property>& properties = collections[cursor->collection];
    if (cursor->next >= properties.size()) return 1;
    const Property& p = properties[cursor->next++];
    *name = p.first.c_str();
    *value = p.second.c_str();
    return 0;
  }
  int releasePropertyIterator(void* iterator) override { return release(iterator); }
  int releaseEntityIterator(void* iterator) override { return release(iterator); }
  int getTickCount(uint64_t* count) override {
    *count = 1;
    return 0;
  }
  int getLibVersion(int* major, int*, int*, int*, int*) override {
    *major = 2;
    return 0;
  }

 private:
  struct Cursor {
    int collection;
    size_t next;
  };
  static int release(void* iterator) {
    delete static_cast<Cursor*>(iterator);
    return 0;
  }
};

class BytesConnector : public QvObjects::CdbConnector {
 public:
  explicit BytesConnector(BytesDatabase* database) : CdbConnector("tqllauncher-7.0", database) {}
};

bool prepared = [] {
  // The connector is used without starting the library: its specifiers
  // resolve through the hooks the start would install.
  QvObjects::installLibraryHooks();
  QvObjects::setPlatformIds("F022", "FUZZKEY");
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)prepared;
  auto* database = new BytesDatabase;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at < text.size() && database->collections[0].size() + database->collections[1].size() < 512) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    const int collection = static_cast<unsigned char>(line[0]) & 1;
    const std::string rest = line.substr(1);
    const size_t equals = rest.find('=');
    Property p{rest.substr(0, equals), equals == std::string::npos ? std::string() : rest.substr(equals + 1)};
    // A name without the prefix is skipped by the walk; most inputs should
    // reach the parsing behind it.
    if (p.first.compare(0, 1, "/") != 0) p.first = "/zerin/vorteltalk/" + p.first;
    database->collections[collection].push_back(std::move(p));
  }

  QvObjects::resetConnectorSlot();
  auto* connector = new BytesConnector(database);
  QvObjects::setConnector(connector);
  const int count = connector->count();
  QoString xml;
  for (int i = 0; i < count; ++i) {
    const QoString s = connector->specifierAt(i);
    connector->path(s.c_str(), nullptr);
    connector->displayName(s.c_str(), "", "");
    connector->vxmDictionary(s.c_str());
    connector->supportsQRTK(s.c_str());
    QoString version;
    const QoString group = connector->groupForSpecifier(s.c_str(), &version);
    connector->resolveGroupRequest(s.c_str(), "tqleditor", group.c_str());
    connector->specifierForGroup(s.c_str(), group.c_str(), version.c_str());
    connector->exportXml(xml, s.c_str());
    if (xml.isEmpty()) __builtin_trap();  // every listed record exports
    fuzzconnectors::checkDocument(xml);
  }
  connector->exportXml(xml, "groups");
  fuzzconnectors::checkDocument(xml);
  QoString tree;
  connector->getDiagnostics(tree, "/fuzz");
  QvObjects::termConnector();
  return 0;
}
