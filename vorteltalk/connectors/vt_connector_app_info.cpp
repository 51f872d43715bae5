/*
 * Stores application records as owned pointers in insertion order, with two hash indexes from
 * specifier text and from specifier name to ascending record positions. An append indexes only the
 * new position. A removal shifts later positions, so both indexes are rebuilt. find tries the
 * exact text first, then the specifier reparsed with an empty instance. update overwrites an exact
 * match, or appends a copy when there is none. resolveRedirects copies paths along redirect
 * chains. Public methods take the object lock and call each other while holding it.
 */
#include "vorteltalk/connectors/vt_connector_app_info.h"

#include <cstdlib>
#include <vector>

#include "vorteltalk/specifier/specifier.h"

namespace QvObjects {

VTConnectorAppInfo::VTConnectorAppInfo() : vortelTalkVersion(std::strtod("2.0", nullptr)), executableExtension("exe") {}

// Because processId is left out, records that differ only by process still count as equal for
// contains and remove.
bool VTConnectorAppInfo::equals(const VTConnectorAppInfo& other) const {
  return specifier == other.specifier && path == other.path && windowClassName == other.windowClassName &&
         bundleIdentifier == other.bundleIdentifier && displayName == other.displayName &&
         vortelTalkVersion == other.vortelTalkVersion && allowMultipleInstances == other.allowMultipleInstances &&
         isShellTool == other.isShellTool && supportsQRTK == other.supportsQRTK &&
         messageAuthentication == other.messageAuthentication && messageDigest == other.messageDigest &&
         executableBasename == other.executableBasename && executableExtension == other.executableExtension &&
         vxmDictionary == other.vxmDictionary && developerInstallPath == other.developerInstallPath &&
         redirectTo == other.redirectTo;
}

// clear deletes every owned record.
VTConnectorAppInfoList::~VTConnectorAppInfoList() { clear(); }

int VTConnectorAppInfoList::count() const {
  ObjectLock lock(this);
  return records_.count();
}

// The index must be valid. Appending positions in increasing order keeps each index vector
// ascending.
void VTConnectorAppInfoList::indexRecord(int index) {
  const VTConnectorAppInfo* record = records_.at(index);
  bySpecifier_[record->specifier.c_str()].push_back(index);
  const Specifier plain(record->specifier.c_str(), false);
  byName_[plain.getName().c_str()].push_back(index);
}

void VTConnectorAppInfoList::rebuildIndexes() {
  bySpecifier_.clear();
  byName_.clear();
  for (int i = 0; i < records_.count(); ++i) indexRecord(i);
}

// The index is set to -1 first, so callers see -1 on any miss, including a null specifier.
VTConnectorAppInfo* VTConnectorAppInfoList::findExact(const char* specifier, int* index) const {
  ObjectLock lock(this);
  if (index != nullptr) *index = -1;
  if (specifier == nullptr) return nullptr;
  const auto found = bySpecifier_.find(specifier);
  if (found == bySpecifier_.end() || found->second.empty()) return nullptr;
  // When several records share a specifier (addIfAbsent allows this when other fields differ), the
  // lowest position wins.
  const int first = found->second.front();
  if (index != nullptr) *index = first;
  return records_.at(first);
}

VTConnectorAppInfo* VTConnectorAppInfoList::find(const char* specifier, int* index) const {
  ObjectLock lock(this);
  VTConnectorAppInfo* record = findExact(specifier, index);
  if (record != nullptr || specifier == nullptr) return record;
  Specifier plain(specifier, false);
  // The second form is the same text parsed without resolution, with its instance emptied.
  plain.setInstance("");
  // A text that is no specifier at all has no second form to look for.
  if (plain.isEmpty() || plain == specifier) return nullptr;
  return findExact(plain.c_str(), index);
}

bool VTConnectorAppInfoList::findCopy(const char* specifier, VTConnectorAppInfo& out, int* index) const {
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = find(specifier, index);
  if (record == nullptr) return false;
  // Copying under the lock gives the caller a snapshot that a later remove or clear cannot delete.
  out = *record;
  return true;
}

bool VTConnectorAppInfoList::copyAt(int index, VTConnectorAppInfo& out) const {
  ObjectLock lock(this);
  // This relies on at giving null for an index outside the list.
  const VTConnectorAppInfo* record = records_.at(index);
  if (record == nullptr) return false;
  out = *record;
  return true;
}

QoString VTConnectorAppInfoList::specifierAt(int index) const {
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = records_.at(index);
  return record != nullptr ? record->specifier : QoString();
}

std::vector<QoString> VTConnectorAppInfoList::specifiersNamed(const QoString& name) const {
  ObjectLock lock(this);
  std::vector<QoString> out;
  const auto found = byName_.find(name.c_str());
  if (found == byName_.end()) return out;
  // The position vectors are ascending, so the result follows list order.
  for (const int i : found->second) out.push_back(records_.at(i)->specifier);
  return out;
}

bool VTConnectorAppInfoList::contains(const VTConnectorAppInfo& record) const {
  ObjectLock lock(this);
  // Equal records have equal specifiers.
  const auto found = bySpecifier_.find(record.specifier.c_str());
  if (found == bySpecifier_.end()) return false;
  for (const int i : found->second) {
    if (records_.at(i)->equals(record)) return true;
  }
  return false;
}

bool VTConnectorAppInfoList::addIfAbsent(VTConnectorAppInfo* record) {
  if (record == nullptr) return false;
  ObjectLock lock(this);
  // On a duplicate the record is deleted, so the caller must not use the pointer after a false
  // return.
  if (contains(*record)) {
    delete record;
    return false;
  }
  records_.push(record);
  indexRecord(records_.count() - 1);
  return true;
}

bool VTConnectorAppInfoList::update(const VTConnectorAppInfo& record) {
  ObjectLock lock(this);
  // Fast path: repeated updates of one specifier skip the hash lookup. remove and clear reset this
  // pointer because they may delete its record.
  if (lastTouched_ != nullptr && lastTouched_->specifier == record.specifier) {
    *lastTouched_ = record;
    return true;
  }
  // Only the record of exactly this specifier: a record of another instance
  // must not take these fields, nor be renamed by them.
  VTConnectorAppInfo* found = findExact(record.specifier.c_str());
  if (found != nullptr) {
    *found = record;
    lastTouched_ = found;
    return true;
  }
  // This is reached only with no exact match. An empty specifier is then refused rather than
  // appended.
  if (record.specifier.isEmpty()) return false;
  auto* copy = new VTConnectorAppInfo(record);
  records_.push(copy);
  indexRecord(records_.count() - 1);
  lastTouched_ = copy;
  return true;
}

bool VTConnectorAppInfoList::remove(const VTConnectorAppInfo& record) {
  ObjectLock lock(this);
  // Cleared before anything is deleted, so it never points at a freed record.
  lastTouched_ = nullptr;
  for (int i = 0; i < records_.count(); ++i) {
    if (records_.at(i)->equals(record)) {
      // Only the first equal record is removed. removeAt hands back the pointer, which is deleted
      // here.
      delete records_.removeAt(i);
      // The records after it moved down by one.
      rebuildIndexes();
      return true;
    }
  }
  return false;
}

bool VTConnectorAppInfoList::setProcessId(const char* specifier, uint32_t processId) {
  ObjectLock lock(this);
  // Exact match only. processId is not part of equals, so changing it leaves contains and remove
  // unaffected.
  VTConnectorAppInfo* record = findExact(specifier);
  if (record == nullptr) return false;
  record->processId = processId;
  return true;
}

// Targets are found with find, so a redirect may name an instance-less form. Example: A redirects
// to B, B to C; C's path is empty and B's is "/x". The chain is B, C; the reverse walk skips C and
// gives A "/x". If no record on the chain has a path, A's path is emptied.
QoString VTConnectorAppInfoList::followRedirect(VTConnectorAppInfo& record) const {
  // The chain of records the redirects lead through, without the record
  // itself. A chain that comes back to a record already on it leads nowhere:
  // the record keeps its own path.
  std::vector<const VTConnectorAppInfo*> chain;
  const VTConnectorAppInfo* current = &record;
  while (!current->redirectTo.isEmpty()) {
    const VTConnectorAppInfo* target = find(current->redirectTo.c_str());
    if (target == nullptr) break;
    // A loop back to the starting record (A to B to A) leaves A's path untouched.
    if (target == &record) return QoString();
    for (const VTConnectorAppInfo* seen : chain) {
      if (seen == target) return QoString();
    }
    chain.push_back(target);
    current = target;
  }
  // The first target is missing, so the record keeps its own path.
  if (chain.empty()) return QoString();
  QoString path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!(*it)->path.isEmpty()) {
      path = (*it)->path;
      break;
    }
  }
  // Written even when empty.
  record.path = path;
  return path;
}

bool VTConnectorAppInfoList::resolveRedirects() {
  ObjectLock lock(this);
  bool any = false;
  // Paths are written in list order, so a later chain can read a path that an earlier record
  // received here.
  for (int i = 0; i < records_.count(); ++i) {
    VTConnectorAppInfo* record = records_.at(i);
    if (record->redirectTo.isEmpty()) continue;
    any = true;
    followRedirect(*record);
  }
  return any;
}

void VTConnectorAppInfoList::clear() {
  ObjectLock lock(this);
  // Deleting from the end avoids shifting the remaining entries.
  for (int i = records_.count() - 1; i >= 0; --i) delete records_.removeAt(i);
  bySpecifier_.clear();
  byName_.clear();
  lastTouched_ = nullptr;
}

}  // namespace QvObjects
