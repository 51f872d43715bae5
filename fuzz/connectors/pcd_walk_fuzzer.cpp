// The product-configuration database walk on arbitrary subdomains, keys and
// values, as another product's database may hold them. The database reaches
// the connector through the library loader, from a stand-in library beside
// the target (fuzz/connectors/vexa_fake.cpp).
//
// Input: one line each, its first byte saying what it is:
//   s NAME       a new subdomain (a name not starting with "/" or "{" gets
//                the key prefix, so that most inputs reach the fields)
//   k NAME=VALUE a key of the current subdomain; any unknown first byte too
//   e NAME       a key whose value cannot be read
//   f            listing the current subdomain's keys fails
//   p NAME=VALUE payload data of the current subdomain
//   b NAME       payload data that cannot be read
//   x N          the subdomain listing answers status N
//   t            the stamps cannot be read
//
// Checked: a load that fails leaves no records; every record's specifier,
// path and group entries are accounted for by the database; every query,
// the diagnostics and the XML export run on what was loaded.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/connectors/configuration_document.h"
#include "fuzz/connectors/vexa_database.h"
#include "platform/library.h"
#include "vorteltalk/connectors/pcd_connector.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/system/ids.h"

namespace {

using fuzzvexa::Database;
using fuzzvexa::Entry;
using fuzzvexa::Subdomain;
using QvObjects::QoString;

const std::string kPrefix = "/zerin/vorteltalk/";
const std::string kGroupsSubdomain = "/zerin/vorteltalk/groups";
const std::string kGroupsPrefix = "/zerin/vorteltalk/groups/";

fuzzvexa::UseFn useDatabase() {
  static const fuzzvexa::UseFn use = [] {
    // The connector is used without starting the library: its specifiers
    // resolve through the hooks the start would install.
    QvObjects::installLibraryHooks();
    QvObjects::setPlatformIds("F022", "FUZZKEY");
    // Held for the whole run, so the library's state stays between inputs.
    void* library = platform::library::load("zerin_vexa.dll");
    auto* fn = reinterpret_cast<fuzzvexa::UseFn>(platform::library::symbol(library, "fuzzVexaUse"));
    if (fn == nullptr) std::abort();
    return fn;
  }();
  return use;
}

Entry entryOf(const std::string& text, bool bad) {
  const size_t equals = text.find('=');
  return Entry{text.substr(0, equals), equals == std::string::npos ? std::string() : text.substr(equals + 1), bad};
}

Database databaseOf(const uint8_t* data, size_t size) {
  Database database;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Subdomain* current = nullptr;
  size_t at = 0;
  for (int lines = 0; at < text.size() && lines < 512; ++lines) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // Names and values reach the library as C strings.
    const std::string rest(line.c_str() + 1);
    switch (line[0]) {
      case 's': {
        std::string name = rest;
        if (name.empty() || (name[0] != '/' && name[0] != '{')) name = kPrefix + name;
        database.subdomains.push_back(Subdomain{name, {}, {}, false});
        current = &database.subdomains.back();
        break;
      }
      case 'x': database.subdomainsStatus = std::atoi(rest.c_str()); break;
      case 't': database.failStamps = true; break;
      default:
        if (current == nullptr) break;
        if (line[0] == 'f') current->failKeys = true;
        else if (line[0] == 'p' || line[0] == 'b') current->payloadData.push_back(entryOf(rest, line[0] == 'b'));
        else
          current->keys.push_back(
              entryOf(line[0] == 'e' || line[0] == 'k' ? rest : std::string(line.c_str()), line[0] == 'e'));
        break;
    }
  }
  return database;
}

// The library answers the first subdomain of a name, and in it the first
// key of a name.
const Subdomain* firstNamed(const Database& database, const std::string& name) {
  for (const Subdomain& s : database.subdomains) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const Entry* firstKey(const std::vector<Entry>& entries, const std::string& name) {
  for (const Entry& e : entries) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Every value of a field readable in the records' subdomains.
std::vector<std::string> valuesOf(const Database& database, std::initializer_list<const char*> fields) {
  std::vector<std::string> values;
  for (const Subdomain& listed : database.subdomains) {
    const Subdomain* s = firstNamed(database, listed.name);
    for (const Entry& key : s->keys) {
      for (const char* field : fields) {
        if (key.name != field) continue;
        const Entry* read = firstKey(s->keys, key.name);
        if (!read->bad) values.push_back(read->value);
      }
    }
  }
  return values;
}

bool contains(const std::vector<std::string>& values, const std::string& value) {
  for (const std::string& v : values) {
    if (v == value) return true;
  }
  return false;
}

void checkSpecifier(const Database& database, const std::string& specifier) {
  if (specifier.empty()) std::abort();
  for (const std::string& v : valuesOf(database, {"Specifier", "ProductCode"})) {
    if (lower(v) == specifier) return;
  }
  for (const Subdomain& s : database.subdomains) {
    if (startsWith(s.name, kPrefix) && s.name.substr(kPrefix.size()) == specifier) return;
  }
  std::abort();  // a record the database does not name
}

// A path is a Path value, a trusted address given as the executable's
// basename, or the executable in a folder that holds a payload's
// configuration file.
void checkPath(const Database& database, const std::string& path) {
  if (path.empty() || contains(valuesOf(database, {"Path"}), path)) return;
  const std::vector<std::string> basenames = valuesOf(database, {"ExecutableBasename"});
  if (startsWith(path, "https://") && contains(basenames, path)) return;
  std::vector<std::string> configPaths = valuesOf(database, {"PXRConfigPath"});
  for (const Subdomain& s : database.subdomains) {
    for (const Entry& e : s.payloadData) {
      if (!e.bad) configPaths.push_back(e.value);
    }
  }
  std::vector<std::string> extensions = valuesOf(database, {"ExecutableExtensionWin"});
  extensions.push_back("exe");
  extensions.push_back("bat");
  for (const std::string& basename : basenames) {
    for (const std::string& extension : extensions) {
      const std::string file = "/" + basename + "." + extension;
      if (path.size() <= file.size() || path.compare(path.size() - file.size(), file.size(), file) != 0) continue;
      const std::string folder = path.substr(0, path.size() - file.size());
      for (const std::string& config : configPaths) {
        if (startsWith(config, folder)) return;
      }
    }
  }
  std::abort();  // a path the database does not give
}

// The entries of the "Group" keys of the groups subdomain, each without the
// groups prefix and lower-cased, in the order of the walk.
std::vector<std::string> expectedGroups(const Database& database) {
  std::vector<std::string> entries;
  if (database.subdomainsStatus != 0) return entries;  // nothing listed
  for (const Subdomain& listed : database.subdomains) {
    if (listed.name != kGroupsSubdomain) continue;
    const Subdomain* s = firstNamed(database, listed.name);
    for (const Entry& key : s->keys) {
      if (!startsWith(key.name, "Group")) continue;
      const Entry* read = firstKey(s->keys, key.name);
      if (read->bad || read->value.size() <= kGroupsPrefix.size()) continue;
      entries.push_back(lower(read->value.substr(kGroupsPrefix.size())));
    }
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzvexa::UseFn use = useDatabase();
  const Database database = databaseOf(data, size);
  use(&database);

  QvObjects::resetConnectorSlot();
  auto* connector = new QvObjects::PCDConnector("tqllauncher-7.0", true, 1);
  QvObjects::setConnector(connector);
  const bool valid = connector->isValid();
  const int count = connector->count();
  if (!valid && count != 0) std::abort();
  if (valid) {
    QvObjects::VTConnectorAppInfoList* list = connector->getList();
    for (int i = 0; i < count; ++i) {
      QvObjects::VTConnectorAppInfo record;
      if (!list->copyAt(i, record)) std::abort();
      checkSpecifier(database, record.specifier.c_str());
      checkPath(database, record.path.c_str());
    }
    std::vector<std::string> groups;
    QvObjects::QoVector<QoString>* entries = connector->getGroups();
    for (int i = 0; entries != nullptr && i < entries->count(); ++i) groups.emplace_back(entries->at(i)->c_str());
    if (groups != expectedGroups(database)) std::abort();
  }

  QoString xml;
  for (int i = 0; i < count; ++i) {
    const QoString s = connector->specifierAt(i);
    connector->path(s.c_str(), nullptr);
    connector->displayName(s.c_str(), "", "");
    QoString version;
    const QoString group = connector->groupForSpecifier(s.c_str(), &version);
    connector->resolveGroupRequest(s.c_str(), "tqleditor", group.c_str());
    connector->specifierForGroup(s.c_str(), group.c_str(), version.c_str());
    connector->exportXml(xml, s.c_str());
    if (xml.isEmpty()) std::abort();  // every listed record exports
    fuzzconnectors::checkDocument(xml);
  }
  connector->exportXml(xml, "groups");
  fuzzconnectors::checkDocument(xml);
  QoString tree;
  connector->getDiagnostics(tree, "/fuzz");
  connector->lastModified();
  QvObjects::termConnector();
  use(nullptr);
  return 0;
}
