// Reads arbitrary bytes as the properties of a configuration database: one
// property a line, "name=value", the line's first byte choosing collection 0
// or 1. The registry loads them as its process-wide connector; then every
// record and group entry goes through the queries, the group resolution, the
// diagnostics and the XML export.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/connectors/configuration_document.h"
#include "tests/support/memory_cdb.h"
#include "vorteltalk/connectors/cdb_connector.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using Property = testsupport::MemoryCdb::Property;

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
  // One entity in each of the two collections, holding every property.
  auto* database = new testsupport::MemoryCdb;
  database->tick = 1;
  std::vector<Property>* properties[2];
  for (int collection = 0; collection < 2; ++collection) {
    database->collections[collection] = {{"entity", {}}};
    properties[collection] = &database->collections[collection][0].properties;
  }
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t at = 0;
  while (at < text.size() && properties[0]->size() + properties[1]->size() < 512) {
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
    properties[collection]->push_back(std::move(p));
  }

  QvObjects::resetConnectorSlot();
  auto* connector = new testsupport::MemoryCdbConnector(database);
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
