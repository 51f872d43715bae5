/*
 * Keeps an in-memory registry of application records and group entries, which getList loads lazily
 * through the virtual loadLists and clearCache frees. Queries such as path, the flags, the text
 * fields and process ids look up records while the object lock is held. Group entries of the form
 * "group/version/specifier" drive three resolutions: groupForSpecifier finds the highest-version
 * group that lists a specifier, resolveGroupRequest finds the target a requester's group prefers,
 * and specifierForGroup finds the target in one group version. launch starts a record's path and
 * records the started process id. A mutex-guarded process-wide slot holds one shared connector,
 * which setConnector, initConnector and termConnector replace or drop, and installConnectorHooks
 * exposes it to the specifier and endpoint layers.
 */
#include "vorteltalk/connectors/vorteltalk_connector.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/never_destroyed.h"
#include "vorteltalk/connectors/connector_choice.h"
#include "vorteltalk/connectors/connector_system.h"
#include "vorteltalk/endpoint/endpoint_services.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/specifier/specifier_services.h"
#include "vorteltalk/system/bring_to_front.h"
#include "vorteltalk/system/files.h"
#include "vorteltalk/system/launch.h"
#include "vorteltalk/system/user_locale.h"

namespace QvObjects {
namespace {

// Indexed by VortelTalkConnector::Key, so the order must follow that enum; both keyName and the
// constructor read it by that index.
const char* const kKeyNames[VortelTalkConnector::kKeyCount] = {"Group",
                                                               "Specifier",
                                                               "Path",
                                                               "WindowClassName",
                                                               "DisplayName",
                                                               "BundleIdentifier",
                                                               "VortelTalkVersion",
                                                               "AllowMultipleInstances",
                                                               "IsShellTool",
                                                               "MessageAuthentication",
                                                               "MessageDigest",
                                                               "SupportsQRTK",
                                                               "ExecutableBasename",
                                                               "ExecutableExtensionWin",
                                                               "VXMDictionary",
                                                               "DeveloperInstallPath",
                                                               "RedirectTo",
                                                               "ExecutablePath"};

// Other applications of the suite that a probe looks for among the running
// ones, each under its name and version.
const char* const kKnownApps[] = {
    "tqlorganizer-7.0", "tqleditor-7.0", "tqlvideo-7.0", "tqlsyncagent-7.0", "tqlmusewell-7.0",
};

// Set while groupForSpecifier resolves its specifier: the resolution asks
// for the own group again, which must not ask back without end.
thread_local int groupLookupDepth = 0;

// Raises groupLookupDepth for the lifetime of one instance and lowers it again when the scope
// ends, including by exception. Copying is deleted so that each instance accounts for exactly one
// increment.
class GroupLookupScope {
 public:
  GroupLookupScope() { ++groupLookupDepth; }
  ~GroupLookupScope() { --groupLookupDepth; }
  GroupLookupScope(const GroupLookupScope&) = delete;
  GroupLookupScope& operator=(const GroupLookupScope&) = delete;
};

// The text after the last separator, up to its last "."; empty when the path
// has no separator.
QoString baseNameOf(const QoString& path, char separator) {
  // Example with separator '\\': "C:\\Apps\\Editor.exe" gives "Editor", and "C:\\a\\b.c.d" gives
  // "b.c". A name without a dot is returned whole.
  const char* slash = std::strrchr(path.c_str(), separator);
  if (slash == nullptr) return QoString();
  QoString name(slash + 1);
  const char* dot = std::strrchr(name.c_str(), '.');
  if (dot != nullptr) name.truncate(static_cast<int>(dot - name.c_str()));
  return name;
}

// The installed specifier for a target (or an explicit choice), resolved
// without the group preference; empty when it is not installed.
QoString installedChoice(const char* target, const QoString& choice) {
  Specifier y(choice.isEmpty() ? target : choice.c_str(), false);
  y.resolve(false);
  // When the resolved specifier is not installed, callers get an empty text rather than the
  // unresolved input.
  return y.isInstalled() ? QoString(y) : QoString();
}

}  // namespace

const char* const VortelTalkConnector::kKeyPrefix = "/zerin/vorteltalk/";
const char* const VortelTalkConnector::kGroupsPrefix = "/zerin/vorteltalk/groups/";

// Example: "suite/7.0/tqleditor-7.0" gives group "suite", version "7.0" and specifier
// "tqleditor-7.0". With more slashes, the middle takes the rest, so "g/1/x/s" gives version "1/x".
// "g//s" gives an empty version but still splits. The outputs are cleared first, so a failed split
// leaves all three empty.
bool splitGroupEntry(const char* entry, QoString& group, QoString& groupVersion, QoString& specifier) {
  group = "";
  groupVersion = "";
  specifier = "";
  if (entry == nullptr) return false;
  const char* first = std::strchr(entry, '/');
  const char* last = std::strrchr(entry, '/');
  if (first == nullptr || first == last) return false;
  group.assign(entry, static_cast<int>(first - entry));
  groupVersion.assign(first + 1, static_cast<int>(last - first - 1));
  specifier = last + 1;
  return true;
}

bool changeEachGroupEntry(const QoVector<QoString>* entries,
                          const std::function<bool(const char*, const char*, const char*)>& change) {
  bool ok = true;
  // A null vector counts as empty, so the result is true and change is never called.
  const int count = entries != nullptr ? entries->count() : 0;
  QoString group;
  QoString version;
  QoString specifier;
  for (int i = 0; i < count; ++i) {
    if (!splitGroupEntry(entries->at(i)->c_str(), group, version, specifier)) {
      ok = false;
      continue;
    }
    // The specifier is handed on in the form Specifier(text, false) prints, not as the raw text of
    // the entry.
    const Specifier plain(specifier.c_str(), false);
    if (!change(plain.c_str(), group.c_str(), version.isEmpty() ? nullptr : version.c_str())) ok = false;
  }
  return ok;
}

// A null owner is stored as an empty text. The prefixes and key names are copied into members per
// object.
VortelTalkConnector::VortelTalkConnector(const char* ownerSpecifier)
    : owner_(ownerSpecifier != nullptr ? ownerSpecifier : ""), keyPrefix_(kKeyPrefix), groupsPrefix_(kGroupsPrefix) {
  for (int i = 0; i < kKeyCount; ++i) keys_[i] = kKeyNames[i];
}

// Frees the list and the group entries this object owns. The qualified call names this class's
// clearCache explicitly.
VortelTalkConnector::~VortelTalkConnector() { VortelTalkConnector::clearCache(); }

// An out-of-range key gives an empty text, never a null pointer.
const char* VortelTalkConnector::keyName(Key key) { return key >= 0 && key < kKeyCount ? kKeyNames[key] : ""; }

bool VortelTalkConnector::isLoaded() const {
  ObjectLock lock(this);
  return loaded_;
}

VTConnectorAppInfoList* VortelTalkConnector::getList() {
  ObjectLock lock(this);
  // A load that failed is not repeated until the cache is cleared.
  if (list_ != nullptr) return loaded_ ? list_ : nullptr;
  // Frees any group vector left from an earlier failed load before a fresh one is allocated, so
  // the old strings are not lost.
  clearGroups();
  list_ = new VTConnectorAppInfoList;
  groups_ = new QoVector<QoString>;
  // The base loadLists answers false, so on its own this class marks the load as failed. The empty
  // list then stays as the marker that stops further attempts.
  loaded_ = loadLists(list_, groups_);
  return loaded_ ? list_ : nullptr;
}

QoVector<QoString>* VortelTalkConnector::getGroups() {
  ObjectLock lock(this);
  // After a failed load groups_ is still the vector allocated by getList, so it is returned here
  // even though getList would answer null.
  if (groups_ != nullptr) return groups_;
  return getList() != nullptr ? groups_ : nullptr;
}

void VortelTalkConnector::clearGroups() {
  ObjectLock lock(this);
  if (groups_ == nullptr) return;
  // The vector holds owned string pointers. Each one is removed from the back and deleted before
  // the vector itself is freed.
  for (int i = groups_->count() - 1; i >= 0; --i) delete groups_->removeAt(i);
  delete groups_;
  groups_ = nullptr;
}

void VortelTalkConnector::clearCache() {
  ObjectLock lock(this);
  clearGroups();
  delete list_;
  list_ = nullptr;
  // With list_ null and loaded_ false, the next getList call runs loadLists again.
  loaded_ = false;
}

// Calling this triggers the lazy load if it has not happened yet.
bool VortelTalkConnector::isValid() { return getList() != nullptr; }

const VTConnectorAppInfo* VortelTalkConnector::findRecord(const char* specifier) {
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  // Null whenever the load failed, even if the specifier would otherwise exist.
  return list != nullptr ? list->find(specifier) : nullptr;
}

std::vector<QoString> VortelTalkConnector::specifiersNamed(const QoString& name) {
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  if (list != nullptr) return list->specifiersNamed(name);
  // A registry without a list of its own answers through its count and
  // specifiers.
  std::vector<QoString> out;
  const int n = count();
  for (int i = 0; i < n; ++i) {
    // Each specifier is parsed, and only its name part is compared, so version, locale or group do
    // not matter for the match.
    const QoString text = specifierAt(i);
    if (Specifier(text.c_str(), false).getName() == name) out.push_back(text);
  }
  return out;
}

int VortelTalkConnector::count() {
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  return list != nullptr ? list->count() : 0;
}

QoString VortelTalkConnector::specifierAt(int index) {
  ObjectLock lock(this);
  // Index -1 gives the owner's specifier without touching, or loading, the list.
  if (index == -1) return owner_;
  VTConnectorAppInfoList* list = getList();
  return list != nullptr ? list->specifierAt(index) : QoString();
}

QoString VortelTalkConnector::displayName(const char* name, const char* version, const char* locale) {
  QoString text(name);
  // Empty parts are skipped. Example: ("tqleditor", "7.0", "EN_US") builds "tqleditor-7.0-en_us",
  // and with the locale omitted "tqleditor-7.0". The locale is lowercased; the name and version
  // are not.
  if (version != nullptr && *version != '\0') text.append('-').append(version);
  if (locale != nullptr && *locale != '\0') text.append('-').append(QoString(locale).toLower());
  const Specifier resolved(text.c_str(), true);
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(resolved.c_str());
  if (record == nullptr) return QoString();
  if (!record->displayName.isEmpty()) return record->displayName;
  // Without a stored display name, the file name of the path without its extension is used, cut at
  // the first character of getPathSeparator.
  return baseNameOf(record->path, getPathSeparator()[0]);
}

void VortelTalkConnector::bringToFront(const char* specifier, VortelTalkContext* /*context*/) {
  const Specifier resolved(specifier, true);
  if (resolved.isEmpty()) return;
  QoString windowClass;
  {
    ObjectLock lock(this);
    const VTConnectorAppInfo* record = findRecord(resolved.c_str());
    if (record == nullptr) return;
    // The window class is copied out while the lock is held, so the bring-to-front call below runs
    // with the connector unlocked.
    windowClass = record->windowClassName;
  }
  connectorSystem().bringToFront(windowClass.c_str());
}

QoString VortelTalkConnector::path(const char* specifier, const char* /*caller*/) {
  Specifier plain(specifier, false);
  // The group part is cleared so that the lookup uses the specifier without any group.
  if (!plain.getGroup().isEmpty()) plain.setGroup("");
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(plain.c_str());
  return record != nullptr ? record->path : QoString();
}

bool VortelTalkConnector::supportsQRTK(const char* specifier) {
  if (specifier == nullptr || *specifier == '\0') return false;
  const Specifier resolved(specifier, true);
  // A specifier that does not resolve to an installed application answers false before any record
  // is looked up.
  if (!resolved.isInstalled()) return false;
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(resolved.c_str());
  return record != nullptr && record->supportsQRTK;
}

bool VortelTalkConnector::isShellTool(const char* specifier) {
  if (specifier == nullptr || *specifier == '\0') return false;
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(specifier);
  return record != nullptr && record->isShellTool;
}

bool VortelTalkConnector::messageAuthentication(const char* specifier) {
  // With no specifier, or no record for it, the answer is true: the protection stays on unless a
  // record turns it off.
  if (specifier == nullptr || *specifier == '\0') return true;
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(specifier);
  return record == nullptr || record->messageAuthentication;
}

bool VortelTalkConnector::messageDigest(const char* specifier) {
  // The same default as messageAuthentication: only a record whose messageDigest flag is false
  // turns it off.
  if (specifier == nullptr || *specifier == '\0') return true;
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(specifier);
  return record == nullptr || record->messageDigest;
}

// Reads the member named by the pointer-to-member. The copy is made while the lock is held, so the
// returned text outlives the record pointer.
QoString VortelTalkConnector::textField(const char* specifier, QoString VTConnectorAppInfo::*field) {
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(specifier);
  return record != nullptr ? record->*field : QoString();
}

QoString VortelTalkConnector::bundleId(const char* specifier) {
  return textField(specifier, &VTConnectorAppInfo::bundleIdentifier);
}

QoString VortelTalkConnector::exeBasename(const char* specifier) {
  return textField(specifier, &VTConnectorAppInfo::executableBasename);
}

QoString VortelTalkConnector::exeExtension(const char* specifier) {
  return textField(specifier, &VTConnectorAppInfo::executableExtension);
}

QoString VortelTalkConnector::developerInstallPath(const char* specifier) {
  return textField(specifier, &VTConnectorAppInfo::developerInstallPath);
}

QoString VortelTalkConnector::redirectTo(const char* specifier) {
  return textField(specifier, &VTConnectorAppInfo::redirectTo);
}

QoString VortelTalkConnector::vxmDictionary(const char* specifier) {
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(specifier);
  if (record == nullptr) return QoString();
  // An empty dictionary is reported as "none", while an unknown specifier gives an empty text, so
  // callers can tell the two cases apart.
  return record->vxmDictionary.isEmpty() ? QoString("none") : record->vxmDictionary;
}

bool VortelTalkConnector::setProcessId(const char* specifier, uint32_t processId) {
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  // False when there is no list or when the list finds nothing to update.
  return list != nullptr && list->setProcessId(specifier, processId);
}

uint32_t VortelTalkConnector::processId(const char* specifier) {
  // Zero for a null, empty or unknown specifier; launch also stores zero after a failed start.
  if (specifier == nullptr || *specifier == '\0') return 0;
  ObjectLock lock(this);
  const VTConnectorAppInfo* record = findRecord(specifier);
  return record != nullptr ? record->processId : 0;
}

bool VortelTalkConnector::storeAppInfo(const VTConnectorAppInfo&) { return false; }
bool VortelTalkConnector::addApp(const char*, const char*, int, int, bool) { return false; }
bool VortelTalkConnector::eraseAppInfo(const VTConnectorAppInfo&) { return false; }
bool VortelTalkConnector::removeApp(const char*, const char*) { return false; }
bool VortelTalkConnector::addGroupEntry(const char*, const char*, const char*) { return false; }
bool VortelTalkConnector::removeGroupEntry(const char*, const char*, const char*) { return false; }
// Because the base loadLists fails, getList is null for this class alone, and every lookup above
// then takes its "no record" branch.
bool VortelTalkConnector::loadLists(VTConnectorAppInfoList*, QoVector<QoString>*) { return false; }
uint64_t VortelTalkConnector::lastModified() { return 0; }
bool VortelTalkConnector::hasAppInfo(const char*) { return false; }

bool VortelTalkConnector::launch(const char* specifier, const char* params, bool normalWindow,
                                 VortelTalkContext* /*context*/) {
  if (specifier == nullptr) return false;
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  VTConnectorAppInfo record;
  // The record is copied, not pointed to, so its path and fields stay usable while the list may
  // change below. A record without a path cannot be started.
  if (list == nullptr || !list->findCopy(specifier, record) || record.path.isEmpty()) return false;

  ConnectorSystem& system = connectorSystem();
  QoString path = record.path;
  // A developer's own build may stand in for the installed application, but
  // only where the developer setting allows it: otherwise a file dropped
  // beside an application would decide what starts.
  const char separator = getPathSeparator()[0];
  const char* lastSeparator = std::strrchr(path.c_str(), separator);
  if (system.developerOverridesAllowed() && lastSeparator != nullptr) {
    // Example: path "C:\\A\\app.exe" gives the shortcut "C:\\A\\DeveloperApp.lnk" in the same
    // folder. A path without a separator skips the override entirely.
    QoString shortcut(path.c_str(), static_cast<int>(lastSeparator - path.c_str()) + 1);
    shortcut.append("DeveloperApp").append(".lnk");
    if (system.fileExists(shortcut.c_str())) {
      const QoString target = system.resolveShortcut(shortcut.c_str());
      // The shortcut's target replaces the path only when resolving actually changed the text and
      // the target file exists.
      if (target != shortcut && system.fileExists(target.c_str())) path = target;
    }
  }

  uint32_t processId = 0;
  // Empty params are passed as null, and the third argument is the negation of normalWindow.
  const bool started = system.launchApplication(path.c_str(), params != nullptr && *params != '\0' ? params : nullptr,
                                                !normalWindow, &processId);
  // The id is recorded also after a failed start (then 0).
  const Specifier asked(specifier, false);
  // A specifier without an instance part updates only its own record, and a failure there is
  // ignored. One with an instance that has no record yet gets a copy of the found record, carrying
  // the asked specifier and the new id, handed to addIfAbsent.
  if (asked.getInstance().isEmpty()) {
    setProcessId(specifier, processId);
  } else if (!setProcessId(specifier, processId)) {
    auto* instance = new VTConnectorAppInfo(record);
    instance->specifier = specifier;
    instance->processId = processId;
    list->addIfAbsent(instance);
  }
  return started;
}

QoString VortelTalkConnector::groupForSpecifier(const char* specifier, QoString* groupVersion) {
  // Cleared so that a caller never sees a stale version when no group is found.
  if (groupVersion != nullptr && !groupVersion->isEmpty()) *groupVersion = "";
  // Held for the whole run: clearCache on another thread frees the entries.
  ObjectLock lock(this);
  QoVector<QoString>* groups = getGroups();
  if (groups == nullptr || groups->count() == 0) return QoString();
  Specifier resolved(specifier, false);
  {
    const GroupLookupScope scope;
    // Only the outermost call on this thread resolves with true. Nested calls made from inside
    // resolve see depth 2 and pass false, which ends the recursion.
    resolved.resolve(groupLookupDepth == 1);
  }
  if (resolved.isEmpty()) return QoString();
  QoString key = resolved.getName();
  const QoString version = resolved.getVersion();
  // A missing version counts as "1.0". Example: name "tqleditor" with no version gives the key
  // "tqleditor-1.0", which entry specifiers must match exactly.
  key.append('-').append(version.isEmpty() ? QoString("1.0") : version);

  // The resolution may have loaded the lists again.
  groups = getGroups();
  QoString answer;
  double best = 0.0;
  QoString group;
  QoString entryVersion;
  QoString entrySpecifier;
  // Walks from the back, and the strictly larger test keeps the first of equal versions seen
  // there. Versions that parse to 0 or less never win. Example: "suite/6.5/tqleditor-7.0" and
  // "office/7.0/tqleditor-7.0" give "office" with version "7.0".
  for (int i = groups != nullptr ? groups->count() - 1 : -1; i >= 0; --i) {
    if (!splitGroupEntry(groups->at(i)->c_str(), group, entryVersion, entrySpecifier)) continue;
    if (entrySpecifier != key) continue;
    const double v = std::strtod(entryVersion.c_str(), nullptr);
    if (v > best) {
      best = v;
      answer = group;
      if (groupVersion != nullptr) *groupVersion = entryVersion;
    }
  }
  return answer;
}

// The group's entries are read newest first, in blocks of one group version.
// Within a block, the target's entry is chosen once the requester's own entry
// (at or below its version) and the target's have both been seen; failing
// that in every block, the target's newest entry of any block is chosen,
// and without one the target itself.
QoString VortelTalkConnector::resolveGroupRequest(const char* requester, const char* target, const char* group) {
  QoString choice;
  ObjectLock lock(this);
  QoVector<QoString>* groups = getGroups();
  const Specifier requesterSpecifier(requester, false);
  const Specifier targetSpecifier(target, false);
  // If any of the four is missing, choice stays empty and installedChoice falls back to the target
  // itself.
  if (groups != nullptr && groups->count() > 0 && !requesterSpecifier.isEmpty() && !targetSpecifier.isEmpty()) {
    const QoString requesterName = requesterSpecifier.getName();
    const QoString requesterVersionText = requesterSpecifier.getVersion();
    const double requesterVersion =
        requesterVersionText.isEmpty() ? 0.0 : std::strtod(requesterVersionText.c_str(), nullptr);
    const QoString targetName = targetSpecifier.getName();
    const QoString wanted(group != nullptr ? group : "");

    QoString blockVersion;
    QoString blockTarget;     // the target's entry in this block, seen before the requester's
    QoString blockRequester;  // the requester's entry in this block
    QoString newestTarget;    // the target's first entry in any block
    QoString entryGroup;
    QoString entryVersion;
    QoString entrySpecifier;
    bool chosen = false;
    for (int i = groups->count() - 1; i >= 0; --i) {
      if (!splitGroupEntry(groups->at(i)->c_str(), entryGroup, entryVersion, entrySpecifier)) continue;
      if (entryGroup != wanted) continue;
      // A block is a run of adjacent entries with the same version. The same version appearing
      // again after another version starts a new block with cleared state.
      if (entryVersion != blockVersion) {
        blockVersion = entryVersion;
        blockTarget = "";
        blockRequester = "";
      }
      const Specifier entry(entrySpecifier.c_str(), false);
      const QoString name = entry.getName();
      if (name == requesterName) {
        // Without a requester version every entry of its name covers it; an
        // entry with a negative version never does.
        double version = 0.0;
        // Example with requester version 7.0: an entry version of 8.0 is skipped, 6.5 qualifies,
        // and "-1" becomes 8.0 and is skipped. An unparsable version reads as 0 and qualifies.
        if (requesterVersion != 0.0) {
          version = std::strtod(entry.getVersion().c_str(), nullptr);
          if (version < 0) version = requesterVersion + 1.0;
        }
        if (version <= requesterVersion) {
          // The target was already seen in this block, so that earlier target entry is the answer.
          if (!blockTarget.isEmpty()) {
            choice = blockTarget;
            chosen = true;
            break;
          }
          blockRequester = entry;
        }
      }
      if (name == targetName) {
        // The requester's entry came first in this block, so this target entry is the answer.
        if (!blockRequester.isEmpty()) {
          choice = entry;
          chosen = true;
          break;
        }
        // Only the first target entry of each block is kept, and newestTarget keeps the first
        // across all blocks.
        if (blockTarget.isEmpty()) {
          blockTarget = entry;
          if (newestTarget.isEmpty()) newestTarget = entry;
        }
      }
    }
    if (!chosen) choice = newestTarget.isEmpty() ? QoString(targetSpecifier) : newestTarget;
  }
  // The chosen specifier is checked for installation, and when it is not installed the target
  // itself is resolved instead.
  return installedChoice(target, choice);
}

QoString VortelTalkConnector::specifierForGroup(const char* target, const char* group, const char* groupVersion) {
  ObjectLock lock(this);
  QoVector<QoString>* groups = getGroups();
  if (groups == nullptr || groups->count() == 0) return installedChoice(target, QoString());
  QoString match;
  QoString entryGroup;
  QoString entryVersion;
  QoString entrySpecifier;
  for (int i = groups->count() - 1; i >= 0; --i) {
    if (!splitGroupEntry(groups->at(i)->c_str(), entryGroup, entryVersion, entrySpecifier)) continue;
    // Both the group and the group version must match exactly, so entries of other editions of the
    // same group are ignored.
    if (entryGroup != group || entryVersion != groupVersion) continue;
    const Specifier e(entrySpecifier.c_str(), false);
    // The entry's name must equal the target text exactly, so a target given with a version or
    // locale never matches here.
    if (e.getName() != target) continue;
    match = entrySpecifier;
    break;
  }
  if (match.isEmpty()) return installedChoice(target, QoString());
  const Specifier resolved(match.c_str(), true);
  // A matching entry that is not installed falls back to the plain target, which is again answered
  // empty when it is not installed either.
  return installedChoice(target, resolved.isInstalled() ? match : QoString());
}

bool VortelTalkConnector::removeAll() {
  ObjectLock lock(this);
  VTConnectorAppInfoList* list = getList();
  if (list == nullptr) return false;
  bool ok = true;
  // Each record is copied before removeApp is called, so removal cannot invalidate the data in
  // use. The walk from the back keeps the remaining indexes stable.
  for (int i = list->count() - 1; i >= 0; --i) {
    VTConnectorAppInfo record;
    if (!list->copyAt(i, record)) continue;
    const Specifier plain(record.specifier.c_str(), false);
    if (!removeApp(plain.c_str(), record.displayName.c_str())) ok = false;
  }
  const auto removeEntry = [this](const char* specifier, const char* group, const char* groupVersion) {
    return removeGroupEntry(specifier, group, groupVersion);
  };
  // Because the base removeApp and removeGroupEntry answer false, the result here is false
  // whenever anything was present.
  if (!changeEachGroupEntry(getGroups(), removeEntry)) ok = false;
  // Dropping the cache makes the next query load again from the store.
  clearCache();
  return ok;
}

bool VortelTalkConnector::refresh(bool probe) {
  ObjectLock lock(this);
  // The result of removeAll is ignored, and success is judged by whether the reload below works.
  removeAll();
  if (getList() == nullptr) return false;
  return probe ? probeKnownApps() : isValid();
}

bool VortelTalkConnector::probeKnownApps() {
  ObjectLock lock(this);
  const QoString userLocale = getUserLocale();
  bool found = false;
  for (const char* known : kKnownApps) {
    Specifier specifier(known, false);
    // Each known application is checked under the user's locale, not the one written in
    // kKnownApps.
    if (specifier.getLocale() != userLocale) specifier.setLocale(userLocale.c_str());
    // Only an application that is running but not installed is registered, with "(running)" as its
    // path.
    if (!specifier.isInstalled() && specifier.isRunning()) {
      addApp(specifier.c_str(), "(running)", 0, 0, true);
      found = true;
    }
  }
  return found;
}

// ---- The process-wide slot ----

namespace {

struct ConnectorSlot {
  std::mutex mutex;
  ConnectorRef current;
  // Once set by termConnector, it stays set until resetConnectorSlot, and setConnector refuses
  // while it is set.
  bool terminated = false;
  // Held while the default connector is made, so that two starts at once
  // make only one.
  std::mutex creation;
};

ConnectorSlot& slot() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static platform::NeverDestroyed<ConnectorSlot> s;
  return *s;
}

// The message switches start as the own application's record says.
void readMessageCheckSettings(bool& verify, bool& sign) {
  // Without a connector, verify and sign keep the values the caller passed in.
  ConnectorRef connector = getConnector();
  if (connector == nullptr) return;
  const QoString own = connector->specifierAt(-1);
  verify = connector->messageAuthentication(own.c_str());
  sign = connector->messageDigest(own.c_str());
}

// The current connector as the specifiers see it; holds it while in use.
class ConnectorApps : public InstalledApps {
 public:
  // Holds a shared reference, so the connector outlives a replacement in the slot for as long as
  // this object exists.
  explicit ConnectorApps(ConnectorRef connector) : connector_(std::move(connector)) {}
  std::vector<QoString> specifiersNamed(const QoString& name) override { return connector_->specifiersNamed(name); }
  QoString groupForSpecifier(const char* specifier, QoString* groupVersion) override {
    return connector_->groupForSpecifier(specifier, groupVersion);
  }
  QoString resolveGroupRequest(const char* requester, const char* target, const char* group) override {
    return connector_->resolveGroupRequest(requester, target, group);
  }
  uint32_t processId(const char* specifier) override { return connector_->processId(specifier); }
  QoString path(const char* specifier, const char* caller) override { return connector_->path(specifier, caller); }
  int count() override { return connector_->count(); }
  QoString specifierAt(int index) override { return connector_->specifierAt(index); }
  bool addApp(const char* specifier, const char* path, int first, int second, bool flag) override {
    return connector_->addApp(specifier, path, first, second, flag);
  }
  bool removeApp(const char* specifier, const char* displayName) override {
    return connector_->removeApp(specifier, displayName);
  }

 private:
  ConnectorRef connector_;
};

std::unique_ptr<InstalledApps> currentInstalledApps() {
  ConnectorRef connector = getConnector();
  // Without a current connector, the specifier layer gets null instead of an empty registry.
  if (connector == nullptr) return nullptr;
  return std::make_unique<ConnectorApps>(std::move(connector));
}

// The connector's section of the diagnostics, for the context's thread.
void currentConnectorDiagnostics(QoString& out, const char* base) {
  if (const ConnectorRef connector = getConnector()) connector->getDiagnostics(out, base);
}

}  // namespace

// Only function pointers are stored, and each of them reads the slot when it is called, so this
// may run before or after initConnector.
void installConnectorHooks() {
  VortelTalkData::setMessageCheckSettings(&readMessageCheckSettings);
  specifierServices().installedApps = &currentInstalledApps;
  EndpointServices& endpoints = endpointServices();
  endpoints.connector = &getConnector;
  endpoints.connectorDiagnostics = &currentConnectorDiagnostics;
}

ConnectorRef getConnector() {
  std::lock_guard<std::mutex> guard(slot().mutex);
  // Returns a copy of the shared pointer made under the mutex, so the caller keeps the connector
  // alive even if it is replaced right after.
  return slot().current;
}

bool setConnector(VortelTalkConnector* connector) {
  ConnectorSlot& s = slot();
  ConnectorRef old;
  VortelTalkConnector* refused = nullptr;
  bool installed = false;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    // Installing the connector that is already current changes nothing and answers true.
    if (connector != nullptr && s.current.get() == connector) return true;
    if (s.terminated) {
      refused = connector;
    } else {
      // Passing null also takes the current connector out, which leaves the slot empty.
      old = std::move(s.current);
      if (connector != nullptr) {
        s.current = ConnectorRef(connector);
        installed = true;
      }
    }
  }
  // Deleted outside the slot's lock: a connector's destructor may wait for
  // its own lock, which a user of the slot may hold.
  delete refused;
  // If this held the last reference, the old connector is destroyed here, outside the lock.
  old.reset();
  return installed;
}

bool initConnector(const char* ownSpecifier) {
  ConnectorSlot& s = slot();
  // Serializes callers, so only one of them can reach createConnector while the slot is empty.
  std::lock_guard<std::mutex> creating(s.creation);
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    if (s.current != nullptr || s.terminated) return true;
  }
  VortelTalkConnector* made = VortelTalkUtils::createConnector(ownSpecifier, "default");
  // The answer is true even when creation yields null. setConnector may still refuse the new
  // connector, and delete it, if termConnector ran in between.
  if (made != nullptr) setConnector(made);
  return true;
}

void termConnector() {
  ConnectorSlot& s = slot();
  ConnectorRef old;
  {
    std::lock_guard<std::mutex> guard(s.mutex);
    old = std::move(s.current);
    s.terminated = true;
  }
  // The dropped connector is released outside the slot's lock, for the same reason as in
  // setConnector.
  old.reset();
}

void resetConnectorSlot() {
  std::lock_guard<std::mutex> guard(slot().mutex);
  // Only the refusal is lifted; a new connector still has to be installed through initConnector or
  // setConnector.
  slot().terminated = false;
}

}  // namespace QvObjects
