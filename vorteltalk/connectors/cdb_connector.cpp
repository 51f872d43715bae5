/*
 * Loads the pxr_cdb library at run time and reads applications' connector settings from it into a
 * VTConnectorAppInfoList. CdbLibWrapper keeps the library only when its version is at least 2, all
 * entries resolve and an owner specifier was given; the CdbFunctionPtrs calls return -1 for an
 * absent entry. CdbInitLists walks collections 0 and 1 entity by entity and property by property.
 * It maps names under the key prefix onto record fields or group entries, then resolves redirects
 * and fills in window class names. CdbConnector owns the wrapper and keeps the library's tick
 * count as a stamp that tells refresh whether the data changed.
 */
#include "vorteltalk/connectors/cdb_connector.h"

#include <cstdlib>
#include <cstring>

#include "vorteltalk/connectors/pcd_connector.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/library.h"

namespace QvObjects {
namespace {

template <class Fn>
Fn lookUp(void* module, const char* name) {
  // Converts the raw entry address to the caller's function type Fn.
  return reinterpret_cast<Fn>(getLibraryEntry(module, name));
}

bool startsWith(const QoString& text, const QoString& prefix) {
  // The length check comes first, so strncmp never compares past the end of a shorter text; an
  // empty prefix matches every text.
  return text.length() >= prefix.length() && std::strncmp(text.c_str(), prefix.c_str(), prefix.length()) == 0;
}

}  // namespace

// ---- The library ----

int CdbFunctionPtrs::createEntityIterator(int collection, int reserved, void** iterator) {
  return createEntityIterator_ != nullptr ? createEntityIterator_(collection, reserved, iterator) : -1;
}

int CdbFunctionPtrs::stepEntityIterator(void* iterator, const char** entity) {
  return stepEntityIterator_ != nullptr ? stepEntityIterator_(iterator, entity) : -1;
}

int CdbFunctionPtrs::createPropertyIterator(int collection, const char* entity, void** iterator) {
  return createPropertyIterator_ != nullptr ? createPropertyIterator_(collection, entity, iterator) : -1;
}

int CdbFunctionPtrs::stepPropertyIterator(void* iterator, const char** name, const char** value) {
  return stepPropertyIterator_ != nullptr ? stepPropertyIterator_(iterator, name, value) : -1;
}

int CdbFunctionPtrs::releasePropertyIterator(void* iterator) {
  return releasePropertyIterator_ != nullptr ? releasePropertyIterator_(iterator) : -1;
}

int CdbFunctionPtrs::releaseEntityIterator(void* iterator) {
  return releaseEntityIterator_ != nullptr ? releaseEntityIterator_(iterator) : -1;
}

int CdbFunctionPtrs::getTickCount(uint64_t* count) { return getTickCount_ != nullptr ? getTickCount_(count) : -1; }

int CdbFunctionPtrs::getLibVersion(int* major, int* minor, int* third, int* fourth, int* fifth) {
  // Returns 0 even without the entry, and then the outputs are left as they were.
  if (getLibVersion_ != nullptr) getLibVersion_(major, minor, third, fourth, fifth);
  return 0;
}

CdbLibWrapper::CdbLibWrapper(const char* ownerSpecifier) {
  module_ = loadLibrary("pxr_cdb.dll");
  if (module_ == nullptr) return;
  getLibVersion_ = lookUp<PxrCdbGetLibVersionFn>(module_, "PxrCdbGetLibVersion");
  if (getLibVersion_ != nullptr) {
    // The five numbers start at zero, so a library that writes none of them counts as version 0
    // and is unloaded.
    int version[5] = {0, 0, 0, 0, 0};
    getLibVersion_(&version[0], &version[1], &version[2], &version[3], &version[4]);
    if (version[0] < 2) {
      freeLibrary(module_);
      module_ = nullptr;
      getLibVersion_ = nullptr;
      return;
    }
  }
  createEntityIterator_ = lookUp<PxrCdbCreateEntityIteratorFn>(module_, "PxrCdbCreateEntityIterator");
  stepEntityIterator_ = lookUp<PxrCdbStepEntityIteratorFn>(module_, "PxrCdbStepEntityIterator");
  createPropertyIterator_ = lookUp<PxrCdbCreatePropertyIteratorFn>(module_, "PxrCdbCreatePropertyIterator");
  stepPropertyIterator_ = lookUp<PxrCdbStepPropertyIteratorFn>(module_, "PxrCdbStepPropertyIterator");
  releasePropertyIterator_ = lookUp<PxrCdbReleasePropertyIteratorFn>(module_, "PxrCdbReleasePropertyIterator");
  releaseEntityIterator_ = lookUp<PxrCdbReleaseEntityIteratorFn>(module_, "PxrCdbReleaseEntityIterator");
  getTickCount_ = lookUp<PxrCdbGetTickCountFn>(module_, "PxrCdbGetTickCount");
  const bool complete = getLibVersion_ != nullptr && createEntityIterator_ != nullptr &&
                        stepEntityIterator_ != nullptr && createPropertyIterator_ != nullptr &&
                        stepPropertyIterator_ != nullptr && releasePropertyIterator_ != nullptr &&
                        releaseEntityIterator_ != nullptr && getTickCount_ != nullptr;
  // Even a complete library is freed and every pointer cleared unless the owner specifier is
  // non-null and non-empty.
  if (complete && ownerSpecifier != nullptr && *ownerSpecifier != '\0') {
    loaded_ = true;
    return;
  }
  freeLibrary(module_);
  module_ = nullptr;
  createEntityIterator_ = nullptr;
  stepEntityIterator_ = nullptr;
  createPropertyIterator_ = nullptr;
  stepPropertyIterator_ = nullptr;
  releasePropertyIterator_ = nullptr;
  releaseEntityIterator_ = nullptr;
  getTickCount_ = nullptr;
  getLibVersion_ = nullptr;
}

CdbLibWrapper::~CdbLibWrapper() {
  // Each wrapper drops its own load; the loader counts them.
  if (module_ != nullptr) freeLibrary(module_);
}

// ---- The loader ----

CdbInitLists::CdbInitLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups)
    : list_(list),
      groups_(groups),
      keyPrefix_(VortelTalkConnector::kKeyPrefix),
      groupKey_("Group"),
      groupsPrefix_(VortelTalkConnector::kGroupsPrefix) {}

// The property name is ignored; a heap copy of the entry goes into groups and stays there until
// deleteGroupEntries deletes it.
bool CdbInitLists::addGroupEntry(const QoString&, const QoString& entry) {
  groups_->push(new QoString(entry));
  return true;
}

bool CdbInitLists::clearList() {
  list_->clear();
  return false;
}

void CdbInitLists::completeRecord(VTConnectorAppInfo& record) {
  if (!record.specifier.isEmpty() && record.windowClassName.isEmpty()) {
    // The window class name becomes the name that Specifier returns for the record's specifier.
    record.windowClassName = Specifier(record.specifier.c_str(), false).getName();
  }
}

void CdbInitLists::deleteGroupEntries() {
  // Walking back to front means each removeAt takes the last item and moves nothing.
  for (int i = groups_->count() - 1; i >= 0; --i) delete groups_->removeAt(i);
}

void CdbInitLists::complete() {
  // Redirects are resolved first. Each record is then copied out, completed and written back
  // through update, and an index whose copy fails is skipped.
  list_->resolveRedirects();
  for (int i = 0; i < list_->count(); ++i) {
    VTConnectorAppInfo record;
    if (!list_->copyAt(i, record)) continue;
    completeRecord(record);
    list_->update(record);
  }
}

bool CdbInitLists::load(CdbWrapper& wrapper) {
  // Old group entries are deleted first, even when the library is not loaded.
  deleteGroupEntries();
  if (!wrapper.isLoaded()) return false;
  uint64_t tick = 0;
  // A failed tick read stores 0, and CdbConnector::refresh then never reports a change.
  tickCount_ = wrapper.getTickCount(&tick) == 0 ? tick : 0;
  walkCollection(wrapper, 0);
  walkCollection(wrapper, 1);
  complete();
  return true;
}

bool CdbInitLists::walkCollection(CdbWrapper& wrapper, int collection) {
  void* entities = nullptr;
  // No iterator, nothing to walk (and nothing to release).
  if (wrapper.createEntityIterator(collection, 0, &entities) != 0) return true;
  const char* entity = nullptr;
  while (wrapper.stepEntityIterator(entities, &entity) == 0 && entity != nullptr) {
    const QoString entityName(entity);
    void* properties = nullptr;
    // An entity without a property iterator is skipped, with nothing to release.
    if (wrapper.createPropertyIterator(collection, entityName.c_str(), &properties) != 0) continue;
    const char* name = nullptr;
    const char* value = nullptr;
    while (wrapper.stepPropertyIterator(properties, &name, &value) == 0 && name != nullptr) {
      const QoString n(name);
      if (!startsWith(n, keyPrefix_)) continue;
      // "<key prefix><specifier>" + two characters ending in ":" + property.
      // A name without ":", or whose path would not reach past the key
      // prefix, carries nothing.
      const char* colon = std::strrchr(n.c_str(), ':');
      if (colon == nullptr) continue;
      const QoString property(colon + 1);
      // Drops the property, its colon and the one character before the colon, using the last
      // colon. Example: a name of length 20 ending in ":Path" gives pathLength 20 - 4 - 2 = 14.
      const int pathLength = n.length() - property.length() - 2;
      // The path must reach past the key prefix, so the specifier taken from it is never empty.
      if (pathLength <= keyPrefix_.length()) continue;
      const QoString path(n.c_str(), pathLength);
      const QoString specifier(path.c_str() + keyPrefix_.length());
      // The record of this application: the one under its "Specifier"
      // (lower case) once that is known, else the one under the name as
      // written. Another instance's record is another record.
      const VTConnectorAppInfo* found = list_->findExact(specifier.toLower().c_str());
      if (found == nullptr) found = list_->findExact(specifier.c_str());
      VTConnectorAppInfo record;
      // A record already in the list is copied so setProperty changes that record; otherwise a new
      // record starts with the specifier as written.
      if (found != nullptr) record = *found;
      else record.specifier = specifier;
      // A null value is passed on as the empty text.
      setProperty(path, property, QoString(value != nullptr ? value : ""), record);
    }
    // Released once per entity, after all of that entity's properties.
    wrapper.releasePropertyIterator(properties);
  }
  wrapper.releaseEntityIterator(entities);
  return true;
}

bool CdbInitLists::setProperty(const QoString& path, const QoString& property, const QoString& value,
                               VTConnectorAppInfo& record) {
  if (!startsWith(path, keyPrefix_)) return true;
  QoString groupsFolder(path);
  groupsFolder.append('/');
  // The path plus "/" equal to the groups prefix marks the groups folder. There, only properties
  // whose names start with "Group" count: their value, minus the groups prefix and lower-cased,
  // becomes a group entry. Values no longer than the prefix are ignored.
  if (groupsFolder == groupsPrefix_) {
    if (!startsWith(property, groupKey_) || value.length() <= groupsPrefix_.length()) return true;
    return addGroupEntry(property, QoString(value.c_str() + groupsPrefix_.length()).toLower());
  }
  const char* p = property.c_str();
  // Both keys set the specifier in lower case, which lets the lower-case findExact in
  // walkCollection find this record later.
  if (std::strcmp(p, "Specifier") == 0 || std::strcmp(p, "ProductCode") == 0) {
    record.specifier = value.toLower();
  } else if (std::strcmp(p, "Path") == 0 || std::strcmp(p, "ExecutablePath") == 0) {
    record.path = value;
  } else if (std::strcmp(p, "WindowClassName") == 0) {
    record.windowClassName = value;
  } else if (std::strcmp(p, "DisplayName") == 0) {
    record.displayName = value;
  } else if (std::strcmp(p, "BundleIdentifier") == 0) {
    record.bundleIdentifier = value;
  } else if (std::strcmp(p, "ExecutableExtensionWin") == 0) {
    record.executableExtension = value;
  } else if (std::strcmp(p, "VXMDictionary") == 0) {
    record.vxmDictionary = value;
  } else if (std::strcmp(p, "DeveloperInstallPath") == 0) {
    record.developerInstallPath = value;
  } else if (std::strcmp(p, "RedirectTo") == 0) {
    record.redirectTo = value;
  } else if (std::strcmp(p, "VortelTalkVersion") == 0) {
    // strtod gives 0 for a value that does not start with a number.
    record.vortelTalkVersion = std::strtod(value.c_str(), nullptr);
  } else if (std::strcmp(p, "AllowMultipleInstances") == 0) {
    // Only the exact text "true" sets a flag; "True" or "1" clears it.
    record.allowMultipleInstances = value == "true";
  } else if (std::strcmp(p, "IsShellTool") == 0) {
    record.isShellTool = value == "true";
  } else if (std::strcmp(p, "MessageAuthentication") == 0) {
    record.messageAuthentication = value == "true";
  } else if (std::strcmp(p, "MessageDigest") == 0) {
    record.messageDigest = value == "true";
  } else if (std::strcmp(p, "SupportsQRTK") == 0) {
    record.supportsQRTK = value == "true";
  } else if (std::strcmp(p, "ExecutableBasename") == 0) {
    record.executableBasename = value;
    // The path takes what acceptTrustedUrl returns for the basename, and only when no path is set
    // yet.
    if (record.path.isEmpty()) record.path = acceptTrustedUrl(value.c_str());
  } else {
    // An unknown property leaves the list untouched.
    return true;
  }
  list_->update(record);
  return true;
}

// ---- The connector ----

CdbConnector::CdbConnector(const char* ownerSpecifier)
    : CdbConnector(ownerSpecifier, new CdbLibWrapper(ownerSpecifier)) {}

// The connector owns the wrapper and deletes it in its destructor.
CdbConnector::CdbConnector(const char* ownerSpecifier, CdbWrapper* wrapper)
    : VortelTalkConnector(ownerSpecifier), wrapper_(wrapper) {}

CdbConnector::~CdbConnector() {
  // The cache is cleared before the wrapper is deleted.
  clearCache();
  delete wrapper_;
}

QoString CdbConnector::name() { return QoString("CDB"); }

bool CdbConnector::loadLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups) {
  // The list is emptied before loading. The stamp then takes the tick count read during load,
  // which is 0 when none could be read.
  list->clear();
  CdbInitLists loader(list, groups);
  const bool loaded = loader.load(*wrapper_);
  stamp_ = loader.tickCount();
  return loaded;
}

bool CdbConnector::refresh(bool probe) {
  ObjectLock lock(this);
  // A stamp of 0 means no tick was read at load, so there is nothing to compare against.
  if (stamp_ == 0) return false;
  uint64_t tick = 0;
  bool changed = false;
  // A tick that differs from the stamp counts as a change and becomes the new stamp. A failed read
  // counts as no change.
  if (wrapper_->getTickCount(&tick) == 0 && tick != stamp_) {
    stamp_ = tick;
    changed = true;
  }
  if (!changed && !probe) return false;
  clearCache();
  // With a change or a probe the cache is cleared. A probe then returns the base refresh's result,
  // and a plain change returns true.
  return probe ? VortelTalkConnector::refresh(true) : true;
}

bool CdbConnector::hasAppInfo(const char* specifier) {
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  // Without a list it answers true, the same as for any known specifier.
  if (list == nullptr) return true;
  return list->find(specifier) != nullptr;
}

}  // namespace QvObjects
