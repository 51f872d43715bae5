/*
 * Reads the installed applications and group entries out of a configuration-database library and
 * turns them into a connector's lists. PCDLibrary loads the library, looks up its entry points
 * and, for a master instance only, opens the two sessions; every read goes through it.
 * PCDIterator::walk drives the hooks in a fixed order: startWalk, then for each subdomain under
 * the key prefix beginRecord, visitKey for each key and endRecord, then finishWalk. PCDInitLists
 * first gathers payload joins in startWalk, so addRecord can use them to build an executable path
 * when a record names none. PCDConnector keeps the two modification stamps from the last load and
 * compares them in refresh to decide whether its cache is dropped.
 */
#include "vorteltalk/connectors/pcd_connector.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vorteltalk/connectors/connector_system.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/files.h"
#include "vorteltalk/system/library.h"

namespace QvObjects {
namespace {

// A payload names its applications under "VortelTalkCode", then
// "VortelTalkCode1", "VortelTalkCode2" and so on until a read fails. A library
// that answers every name would never end that; no payload has this many.
constexpr unsigned long kMaxPayloadCodes = 4096;

// Kinds 0, 2, 3 and 4 are kept and any other value becomes 1; for example 7 maps to 1. A kind of 0
// makes every domain-data read answer 1.
int mapKind(int kind) { return kind == 0 || kind == 2 || kind == 3 || kind == 4 ? kind : 1; }

// The checks after the look-ups treat a null result as an entry point the library lacks.
template <class Fn>
Fn lookUp(void* module, const char* name) {
  return reinterpret_cast<Fn>(getLibraryEntry(module, name));
}

// A null list adds nothing; otherwise items are copied up to the first null pointer.
void copyList(const char* const* items, std::vector<QoString>& out) {
  for (const char* const* p = items; p != nullptr && *p != nullptr; ++p) out.emplace_back(*p);
}

// A byte comparison over the prefix's length, so case counts.
bool startsWith(const QoString& text, const QoString& prefix) {
  return text.length() >= prefix.length() && std::strncmp(text.c_str(), prefix.c_str(), prefix.length()) == 0;
}

}  // namespace

// ---- The library ----

PCDLibrary::PCDLibrary(bool master, int kind) : kind_(mapKind(kind)), master_(master) {
  // Without the library every member stays null and loaded_ false, so each read answers 1.
  module_ = loadLibrary("zerin_vexa.dll");
  if (module_ == nullptr) return;
  pcdOpenSession_ = lookUp<PcdOpenSessionFn>(module_, "pcdOpenSession");
  pcdCloseSession_ = lookUp<PcdCloseSessionFn>(module_, "pcdCloseSession");
  pcdGetDomainDataSubdomains_ = lookUp<PcdGetDomainDataSubdomainsFn>(module_, "pcdGetDomainDataSubdomains");
  pcdGetDomainDataKeys_ = lookUp<PcdGetDomainDataKeysFn>(module_, "pcdGetDomainDataKeys");
  pcdGetDomainData_ = lookUp<PcdGetDomainDataFn>(module_, "pcdGetDomainData");
  pcdSetDomainData_ = lookUp<PcdSetDomainDataFn>(module_, "pcdSetDomainData");
  pcdRemoveDomainData_ = lookUp<PcdRemoveDomainDataFn>(module_, "pcdRemoveDomainData");
  vexaOpenSession_ = lookUp<VexaOpenSessionFn>(module_, "vexaOpenSession");
  vexaCloseSession_ = lookUp<VexaCloseSessionFn>(module_, "vexaCloseSession");
  vexaGetCollectionPayloads_ = lookUp<VexaGetCollectionPayloadsFn>(module_, "vexaGetCollectionPayloads");
  vexaGetPayloadDataKeys_ = lookUp<VexaGetPayloadDataKeysFn>(module_, "vexaGetPayloadDataKeys");
  vexaGetPayloadData_ = lookUp<VexaGetPayloadDataFn>(module_, "vexaGetPayloadData");
  vexaGetPayloads_ = lookUp<VexaGetPayloadsFn>(module_, "vexaGetPayloads");
  vexaGetLastModTime_ = lookUp<VexaGetLastModTimeFn>(module_, "vexaGetLastModTime");
  pcdGetLastModTime_ = lookUp<PcdGetLastModTimeFn>(module_, "pcdGetLastModTime");

  // A load reads through these; a library without one of them cannot serve.
  const bool readable = pcdGetDomainDataSubdomains_ != nullptr && pcdGetDomainDataKeys_ != nullptr &&
                        pcdGetDomainData_ != nullptr && vexaGetPayloadData_ != nullptr;
  // The status starts at 1 and only the master branch can make it 0, so a non-master instance
  // always ends unloaded. A missing vexa opener also fails the load, even when the pcd session
  // opened.
  int status = 1;
  if (master_ && readable && pcdOpenSession_ != nullptr) {
    status = pcdOpenSession_(&pcdSession_);
    if (status == 0) status = vexaOpenSession_ != nullptr ? vexaOpenSession_(&vexaSession_) : 1;
  }
  if (status == 0) {
    loaded_ = true;
    return;
  }
  // A session that did open is closed again before the library goes.
  if (pcdSession_ != nullptr && pcdCloseSession_ != nullptr) pcdCloseSession_(pcdSession_);
  if (vexaSession_ != nullptr && vexaCloseSession_ != nullptr) vexaCloseSession_(vexaSession_);
  pcdSession_ = nullptr;
  vexaSession_ = nullptr;
  // Clears loaded_ as well, so the failure path leaves the instance in the same state as a missing
  // library.
  unload();
}

// Sessions are closed before the library is freed, because the close functions live inside it.
PCDLibrary::~PCDLibrary() {
  if (pcdSession_ != nullptr && pcdCloseSession_ != nullptr) pcdCloseSession_(pcdSession_);
  if (vexaSession_ != nullptr && vexaCloseSession_ != nullptr) vexaCloseSession_(vexaSession_);
  unload();
}

void PCDLibrary::unload() {
  // Each instance drops its own load; the loader counts them.
  if (module_ != nullptr) freeLibrary(module_);
  // Reset so a second unload, as from the destructor after a failed constructor, frees nothing
  // twice.
  module_ = nullptr;
  loaded_ = false;
}

int PCDLibrary::subdomains(int kind, std::vector<QoString>& out) const {
  out.clear();
  // The class's own kind decides whether reads are allowed, while the kind argument picks what is
  // read.
  if (!loaded_ || kind_ == 0) return 1;
  const char* const* items = nullptr;
  const int status = pcdGetDomainDataSubdomains_(pcdSession_, kind, &items);
  if (status == 0) copyList(items, out);
  return status;
}

int PCDLibrary::keys(int kind, const char* subdomain, std::vector<QoString>& out) const {
  out.clear();
  if (!loaded_ || kind_ == 0) return 1;
  const char* const* items = nullptr;
  const int status = pcdGetDomainDataKeys_(pcdSession_, kind, subdomain, &items);
  if (status == 0) copyList(items, out);
  return status;
}

int PCDLibrary::value(int kind, const char* subdomain, const char* key, QoString& out) const {
  // Emptied first so a caller never sees text from an earlier read after a failure.
  out = "";
  if (!loaded_ || kind_ == 0) return 1;
  const char* text = nullptr;
  const int status = pcdGetDomainData_(pcdSession_, kind, subdomain, key, &text);
  if (status == 0 && text != nullptr) out = text;
  return status;
}

int PCDLibrary::payloadValue(const char* payload, const char* key, QoString& out) const {
  out = "";
  if (!loaded_) return 1;
  const char* text = nullptr;
  // Reads through the vexa session rather than the pcd one, and with no kind check, so it still
  // works when the domain kind is 0.
  const int status = vexaGetPayloadData_(vexaSession_, payload, 0, key, &text);
  if (status == 0 && text != nullptr) out = text;
  return status;
}

int PCDLibrary::vexaStamp(uint32_t& out) const {
  out = 0;
  if (!loaded_ || vexaGetLastModTime_ == nullptr) return 1;
  return vexaGetLastModTime_(&out);
}

int PCDLibrary::pcdStamp(uint32_t& out) const {
  out = 0;
  if (!loaded_ || pcdGetLastModTime_ == nullptr) return 1;
  return pcdGetLastModTime_(&out);
}

// ---- The walk ----

PCDIterator::PCDIterator()
    : keyPrefix_(VortelTalkConnector::kKeyPrefix),
      groupKey_("Group"),
      groupsPrefix_(VortelTalkConnector::kGroupsPrefix) {}

void PCDIterator::startWalk(PCDLibrary&) {}
void PCDIterator::finishWalk(PCDLibrary&) {}
bool PCDIterator::beginRecord(PCDLibrary&, const QoString&, VTConnectorAppInfo&) { return true; }
bool PCDIterator::onReadError(PCDLibrary&, const QoString&, const QoString&) { return false; }

bool PCDIterator::walk(PCDLibrary& library) {
  // Called before the load check, so a walker that clears its lists in startWalk does so even when
  // nothing can be read.
  startWalk(library);
  if (!library.isLoaded()) return false;
  const int kind = library.domainKind();
  // A stamp that cannot be read is kept as 0; PCDConnector::refresh reads a 0 vexa stamp as never
  // loaded.
  if (library.vexaStamp(vexaStamp_) != 0) vexaStamp_ = 0;
  if (library.pcdStamp(pcdStamp_) != 0) pcdStamp_ = 0;
  std::vector<QoString> subdomains;
  const int status = library.subdomains(kind, subdomains);
  // Status 8: a database without any domain data.
  if (status != 0) return status == 8;
  std::vector<QoString> keys;
  for (const QoString& subdomain : subdomains) {
    // Keys are read for every subdomain before the prefix test, so one failed keys read ends the
    // walk with false, and finishWalk is then skipped.
    if (library.keys(kind, subdomain.c_str(), keys) != 0) return false;
    if (!startsWith(subdomain, keyPrefix_)) continue;
    VTConnectorAppInfo record;
    beginRecord(library, subdomain, record);
    for (const QoString& key : keys) visitKey(library, subdomain, key, record);
    endRecord(library, subdomain, record);
  }
  finishWalk(library);
  return true;
}

bool PCDIterator::visitKey(PCDLibrary& library, const QoString& subdomain, const QoString& key,
                           VTConnectorAppInfo& record) {
  // Also guards direct calls: a subdomain outside the key prefix gives nothing and counts as
  // success.
  if (!startsWith(subdomain, keyPrefix_)) return true;
  const int kind = library.domainKind();
  QoString groupsFolder(subdomain);
  groupsFolder.append('/');
  // The groups subdomain is the one whose name plus '/' equals the groups prefix exactly; only its
  // keys starting with "Group" are read.
  if (groupsFolder == groupsPrefix_) {
    if (!startsWith(key, groupKey_)) return true;
    QoString value;
    if (library.value(kind, subdomain.c_str(), key.c_str(), value) != 0) {
      ++readErrors_;
      return onReadError(library, subdomain, key);
    }
    // Each entry is the value with the groups prefix removed and lowered; a value no longer than
    // the prefix gives no entry.
    if (value.length() <= groupsPrefix_.length()) return true;
    return addGroupEntry(QoString(value.c_str() + groupsPrefix_.length()).toLower());
  }

  enum class Kind { kText, kSpecifier, kVersion, kFlag, kBasename };
  struct Field {
    const char* key;
    Kind kind;
    QoString VTConnectorAppInfo::*text;
    bool VTConnectorAppInfo::*flag;
  };
  // Keys are matched exactly against this table by a linear scan. "Specifier" and "ProductCode"
  // both write the specifier, so whichever the library lists last wins.
  static const Field kFields[] = {
      {"Specifier", Kind::kSpecifier, &VTConnectorAppInfo::specifier, nullptr},
      {"ProductCode", Kind::kSpecifier, &VTConnectorAppInfo::specifier, nullptr},
      {"Path", Kind::kText, &VTConnectorAppInfo::path, nullptr},
      {"WindowClassName", Kind::kText, &VTConnectorAppInfo::windowClassName, nullptr},
      {"DisplayName", Kind::kText, &VTConnectorAppInfo::displayName, nullptr},
      {"BundleIdentifier", Kind::kText, &VTConnectorAppInfo::bundleIdentifier, nullptr},
      {"ExecutableExtensionWin", Kind::kText, &VTConnectorAppInfo::executableExtension, nullptr},
      {"VXMDictionary", Kind::kText, &VTConnectorAppInfo::vxmDictionary, nullptr},
      {"DeveloperInstallPath", Kind::kText, &VTConnectorAppInfo::developerInstallPath, nullptr},
      {"RedirectTo", Kind::kText, &VTConnectorAppInfo::redirectTo, nullptr},
      {"VortelTalkVersion", Kind::kVersion, nullptr, nullptr},
      {"AllowMultipleInstances", Kind::kFlag, nullptr, &VTConnectorAppInfo::allowMultipleInstances},
      {"IsShellTool", Kind::kFlag, nullptr, &VTConnectorAppInfo::isShellTool},
      {"MessageAuthentication", Kind::kFlag, nullptr, &VTConnectorAppInfo::messageAuthentication},
      {"MessageDigest", Kind::kFlag, nullptr, &VTConnectorAppInfo::messageDigest},
      {"SupportsQRTK", Kind::kFlag, nullptr, &VTConnectorAppInfo::supportsQRTK},
      {"ExecutableBasename", Kind::kBasename, &VTConnectorAppInfo::executableBasename, nullptr},
  };
  for (const Field& field : kFields) {
    if (key != field.key) continue;
    QoString value;
    if (library.value(kind, subdomain.c_str(), key.c_str(), value) != 0) {
      ++readErrors_;
      return onReadError(library, subdomain, key);
    }
    switch (field.kind) {
      case Kind::kText: record.*field.text = value; break;
      case Kind::kSpecifier: record.*field.text = value.toLower(); break;
      // strtod gives 0 for a value that holds no number.
      case Kind::kVersion: record.vortelTalkVersion = std::strtod(value.c_str(), nullptr); break;
      // Only the exact text "true" sets a flag; "TRUE" or "1" leave it false.
      case Kind::kFlag: record.*field.flag = value == "true"; break;
      case Kind::kBasename:
        record.executableBasename = value;
        if (record.path.isEmpty()) record.path = acceptTrustedUrl(value.c_str());
        break;
    }
    return true;
  }
  // Keys outside the table are ignored without a read.
  return true;
}

bool PCDIterator::endRecord(PCDLibrary& library, const QoString& subdomain, VTConnectorAppInfo& record) {
  QoString groupsFolder(subdomain);
  groupsFolder.append('/');
  // Unlike visitKey, this compares only the first prefix-length characters, so any subdomain whose
  // name starts with the groups prefix gives no record.
  groupsFolder.truncate(groupsPrefix_.length());
  if (groupsFolder == groupsPrefix_) return true;
  // Without a specifier key the subdomain name after the key prefix is used, taken as it stands
  // and not lowered. The length test needs at least two characters after the prefix.
  if (record.specifier.isEmpty() && subdomain.length() > keyPrefix_.length() + 1) {
    record.specifier = subdomain.c_str() + keyPrefix_.length();
  }
  if (record.specifier.isEmpty()) return true;
  return addRecord(library, record);
}

PCDInitLists::PCDInitLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups) : list_(list), groups_(groups) {}

void PCDInitLists::startWalk(PCDLibrary& library) {
  list_->clear();
  // Entries are deleted from the end, so removeAt never shifts the entries still to be removed.
  for (int i = groups_->count() - 1; i >= 0; --i) delete groups_->removeAt(i);
  joins_.clear();

  std::vector<QoString> payloads;
  if (library.subdomains(1, payloads) != 0) return;
  for (const QoString& payload : payloads) {
    // Only kind-1 subdomains whose name opens with '{' are taken as payloads.
    if (payload.c_str()[0] != '{') continue;
    QoString configPath;
    // The config path is taken from the payload data first; the domain data under the same name is
    // the fallback, and the payload is skipped only when both reads fail.
    if (library.payloadValue(payload.c_str(), "PXRConfigPath", configPath) != 0 &&
        library.value(1, payload.c_str(), "PXRConfigPath", configPath) != 0) {
      continue;
    }
    if (configPath.isEmpty()) continue;
    for (unsigned long n = 0; n < kMaxPayloadCodes; ++n) {
      char key[48];
      if (n == 0) std::snprintf(key, sizeof key, "VortelTalkCode");
      else std::snprintf(key, sizeof key, "VortelTalkCode%lu", n);
      QoString code;
      // The first failed read ends this payload's codes; an empty code is skipped, but the count
      // goes on.
      if (library.value(1, payload.c_str(), key, code) != 0) break;
      if (!code.isEmpty()) joins_.push_back({code.toLower(), configPath});
    }
  }
}

// Redirects are resolved after every record is in the list, so a redirect can name a record added
// after it.
void PCDInitLists::finishWalk(PCDLibrary&) { list_->resolveRedirects(); }

bool PCDInitLists::onReadError(PCDLibrary&, const QoString&, const QoString&) {
  // One unreadable value costs its own field only: the records read so far
  // stay, and the walk goes on.
  return false;
}

bool PCDInitLists::addRecord(PCDLibrary&, const VTConnectorAppInfo& given) {
  if (given.specifier.isEmpty()) return true;
  VTConnectorAppInfo record(given);
  // The window class name falls back to the name part of the specifier.
  if (record.windowClassName.isEmpty()) record.windowClassName = Specifier(record.specifier.c_str(), false).getName();
  if (record.path.isEmpty()) {
    // Join codes are the raw "VortelTalkCode" values lowered, so they are compared with the key
    // prefix plus the lowered specifier. The first matching join gives the path.
    QoString code(keyPrefix_);
    code.append(record.specifier.toLower());
    for (const PayloadJoin& join : joins_) {
      if (join.code == code) {
        record.path = makeExecutablePath(join.configPath.c_str(), record);
        break;
      }
    }
  }
  // Neither a path nor a redirect: nothing could start it.
  if (record.path.isEmpty() && record.redirectTo.isEmpty()) return true;
  // A heap copy is handed to addIfAbsent; records without a path or a redirect never get this far.
  list_->addIfAbsent(new VTConnectorAppInfo(record));
  return true;
}

bool PCDInitLists::addGroupEntry(const QoString& entry) {
  groups_->push(new QoString(entry));
  return true;
}

// ---- The connector ----

PCDConnector::PCDConnector(const char* ownerSpecifier, bool master, int kind)
    : VortelTalkConnector(ownerSpecifier), library_(new PCDLibrary(master, kind)), kind_(kind), master_(master) {}

PCDConnector::~PCDConnector() {
  clearCache();
  delete library_;
}

QoString PCDConnector::name() {
  // Only a master of kind 1 is plain "PCD"; a cache of kind 2, for example, is "PCD-cache-2".
  if (master_ && kind_ == 1) return QoString("PCD");
  QoString text("PCD");
  text.append(master_ ? "-master" : "-cache").append('-').appendSigned(kind_);
  return text;
}

bool PCDConnector::loadLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups) {
  // Cleared here and again in startWalk. The stamps are taken even when the walk fails, and a
  // failed walk leaves them at 0.
  list->clear();
  PCDInitLists walker(list, groups);
  const bool loaded = walker.walk(*library_);
  vexaStamp_ = walker.vexaStamp();
  pcdStamp_ = walker.pcdStamp();
  return loaded;
}

bool PCDConnector::refresh(bool probe) {
  ObjectLock lock(this);
  // A vexa stamp of 0 means no load recorded one, so there is nothing to compare.
  if (vexaStamp_ == 0) return false;
  bool changed = false;
  uint32_t stamp = 0;
  if (library_->vexaStamp(stamp) == 0 && stamp != vexaStamp_) {
    vexaStamp_ = stamp;
    changed = true;
  }
  // Both stamps are compared and stored, so neither is reported as changed again at the next call.
  if (library_->pcdStamp(stamp) == 0 && stamp != pcdStamp_) {
    pcdStamp_ = stamp;
    changed = true;
  }
  // Example: stamps 5 and 9 stored, library now 5 and 10: the pcd stamp becomes 10, the cache is
  // dropped and the result is true. With nothing changed only a probe clears the cache, and its
  // result then comes from the base refresh.
  if (!changed && !probe) return false;
  clearCache();
  return probe ? VortelTalkConnector::refresh(true) : true;
}

// The later of the two stamps, each counted as 0 when it cannot be read; the values are not
// stored.
uint64_t PCDConnector::lastModified() {
  uint32_t vexa = 0;
  uint32_t pcd = 0;
  if (library_->vexaStamp(vexa) != 0) vexa = 0;
  if (library_->pcdStamp(pcd) != 0) pcd = 0;
  return vexa > pcd ? vexa : pcd;
}

bool PCDConnector::hasAppInfo(const char* specifier) {
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  // Without a list the answer is true, so no application is ruled out.
  if (list == nullptr) return true;
  return list->find(specifier) != nullptr;
}

// ---- Paths ----

// GCC 12 takes the inlined strchr below to read past an empty text's end
// (-Wstringop-overread): the separator is never found in an empty text, so
// the part after it always lies inside the text.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
QoString makeExecutablePath(const char* configPath, const VTConnectorAppInfo& record) {
  // Empty when the record has no basename or there is no config path.
  if (record.executableBasename.isEmpty() || configPath == nullptr || *configPath == '\0') return QoString();
  const char separator = getPathSeparator()[0];
  QoString folder(configPath);
  // A configuration file lies two folders below the application's own; a
  // path whose last part names no file is the folder itself.
  const char* last = std::strrchr(folder.c_str(), separator);
  const char* lastPart = last != nullptr ? last + 1 : folder.c_str();
  // A last part with a '.' is taken as a file name: the file name and its folder are cut. Example:
  // "/opt/a/conf/app.cfg" becomes "/opt/a". With fewer separators, as in "conf/app.cfg", the
  // folder is empty and so is the result.
  if (std::strchr(lastPart, '.') != nullptr) {
    for (int cut = 0; cut < 2; ++cut) {
      const char* at = std::strrchr(folder.c_str(), separator);
      if (at == nullptr) {
        folder = "";
        break;
      }
      folder.truncate(static_cast<int>(at - folder.c_str()));
    }
  }
  if (folder.isEmpty()) return QoString();
  folder.append(separator).append(record.executableBasename);
  if (!record.executableExtension.isEmpty()) folder.append('.').append(record.executableExtension);
  else folder.append(record.isShellTool ? ".bat" : ".exe");
  return folder;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

QoString acceptTrustedUrl(const char* text) {
  if (text == nullptr || std::strncmp(text, "https://", 8) != 0) return QoString();
  const char* host = text + 8;
  // The authority ends at the first '/', '?', '#' or '\\', so a backslash cannot carry the host
  // part further.
  const size_t authorityLength = std::strcspn(host, "/?#\\");
  std::string authority(host, authorityLength);
  // user:password@host:port: only the host counts.
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  const size_t colon = authority.find(':');
  if (colon != std::string::npos) authority.resize(colon);
  // Any character other than letters, digits, '-' and '.' in the host rejects the whole text.
  for (const char c : authority) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return QoString();
  }
  const QoString suffix = connectorSystem().trustedDomainSuffix();
  const size_t n = static_cast<size_t>(suffix.length());
  // The host must be longer than the suffix and end with it, ignoring case. With ".zerin.example"
  // (14 characters), "api.zerin.example" (17) passes, while "zerin.example" (13) is rejected.
  if (authority.size() <= n) return QoString();
  if (strcasecmp(authority.c_str() + authority.size() - n, suffix.c_str()) != 0) return QoString();
  return QoString(text);
}

}  // namespace QvObjects
