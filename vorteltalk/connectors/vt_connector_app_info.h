// One installed application as the registry knows it, and the ordered list of
// them that a connector keeps in memory.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"

namespace QvObjects {

class VTConnectorAppInfo : public QoHeap {
 public:
  VTConnectorAppInfo();
  VTConnectorAppInfo(const VTConnectorAppInfo&) = default;
  VTConnectorAppInfo& operator=(const VTConnectorAppInfo&) = default;
  ~VTConnectorAppInfo() override = default;

  // Every field but the process id: texts byte for byte, the version as a
  // double.
  bool equals(const VTConnectorAppInfo& other) const;

  QoString specifier;
  QoString path;
  QoString windowClassName;
  QoString bundleIdentifier;
  QoString displayName;
  double vortelTalkVersion;
  bool allowMultipleInstances = false;
  bool isShellTool = false;
  bool supportsQRTK = false;
  bool messageAuthentication = true;
  bool messageDigest = true;
  QoString executableBasename;
  QoString executableExtension;
  QoString vxmDictionary;
  QoString developerInstallPath;
  QoString redirectTo;
  uint32_t processId = 0;
};

// The records in insertion order. The list owns them. Every operation holds
// the list's lock. Lookups by specifier and by name go through indexes, so a
// walk over every record that looks each one up stays linear.
class VTConnectorAppInfoList : public QoLockable {
 public:
  VTConnectorAppInfoList() = default;
  ~VTConnectorAppInfoList() override;
  VTConnectorAppInfoList(const VTConnectorAppInfoList&) = delete;
  VTConnectorAppInfoList& operator=(const VTConnectorAppInfoList&) = delete;

  int count() const;

  // The record of a specifier: exactly that text first, else the text
  // lower-cased and without its instance. Not a copy; the index is -1 when
  // there is none.
  VTConnectorAppInfo* find(const char* specifier, int* index = nullptr) const;
  // Only the record whose specifier is exactly the text.
  VTConnectorAppInfo* findExact(const char* specifier, int* index = nullptr) const;
  bool findCopy(const char* specifier, VTConnectorAppInfo& out, int* index = nullptr) const;
  // False (out unchanged) for an index outside 0 to count - 1.
  bool copyAt(int index, VTConnectorAppInfo& out) const;
  // The specifier of the record at the index; empty outside 0 to count - 1.
  QoString specifierAt(int index) const;
  // The specifiers whose name (made a specifier without resolution) is the
  // given one, in list order.
  std::vector<QoString> specifiersNamed(const QoString& name) const;
  bool contains(const VTConnectorAppInfo& record) const;
  // Takes the record over: appended unless an equal one exists, else deleted.
  bool addIfAbsent(VTConnectorAppInfo* record);
  // Copies the record onto the one with exactly its specifier (the last
  // touched one first), else appends a copy. False for an empty specifier.
  bool update(const VTConnectorAppInfo& record);
  bool remove(const VTConnectorAppInfo& record);
  bool setProcessId(const char* specifier, uint32_t processId);
  // Gives every redirected record the path found at the far end of its
  // chain. True when a record has a redirect.
  bool resolveRedirects();
  void clear();

 private:
  QoString followRedirect(VTConnectorAppInfo& record) const;
  // Adds the record at the index to both indexes; rebuilding takes them all.
  void indexRecord(int index);
  void rebuildIndexes();

  QoVector<VTConnectorAppInfo> records_;
  // Specifier text, and name, to the indexes of their records, ascending.
  std::unordered_map<std::string, std::vector<int>> bySpecifier_;
  std::unordered_map<std::string, std::vector<int>> byName_;
  VTConnectorAppInfo* lastTouched_ = nullptr;
};

}  // namespace QvObjects
