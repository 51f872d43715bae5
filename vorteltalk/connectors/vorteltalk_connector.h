// The registry of installed applications (the "connector"): which
// applications are installed, where, how they are grouped by suite edition,
// which message protections they want, and how to start them. One connector
// serves the whole process. The base keeps the records and group entries in
// memory, loads them lazily through loadLists and answers every query from
// them; subclasses fill them from a configuration database.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"
#include "vorteltalk/connectors/vt_connector_app_info.h"

namespace QvObjects {

class VortelTalkContext;

// A group entry "group/groupversion/specifier", split at its first and its
// last "/". False (all three empty) for a text with fewer than two "/".
bool splitGroupEntry(const char* entry, QoString& group, QoString& groupVersion, QoString& specifier);
// Hands each of the group entries, in order, to change with its specifier
// in plain form, its group and its group version (null when empty). False
// when an entry does not split or a change fails; every entry is tried.
bool changeEachGroupEntry(
    const QoVector<QoString>* entries,
    const std::function<bool(const char* specifier, const char* group, const char* groupVersion)>& change);

class VortelTalkConnector : public QoLockable {
 public:
  // The key names in their fixed order.
  enum Key {
    kGroup,
    kSpecifier,
    kPath,
    kWindowClassName,
    kDisplayName,
    kBundleIdentifier,
    kVortelTalkVersion,
    kAllowMultipleInstances,
    kIsShellTool,
    kMessageAuthentication,
    kMessageDigest,
    kSupportsQRTK,
    kExecutableBasename,
    kExecutableExtensionWin,
    kVXMDictionary,
    kDeveloperInstallPath,
    kRedirectTo,
    kExecutablePath,
    kKeyCount
  };
  static const char* const kKeyPrefix;     // "/zerin/vorteltalk/"
  static const char* const kGroupsPrefix;  // "/zerin/vorteltalk/groups/"

  explicit VortelTalkConnector(const char* ownerSpecifier = "");
  ~VortelTalkConnector() override;
  VortelTalkConnector(const VortelTalkConnector&) = delete;
  VortelTalkConnector& operator=(const VortelTalkConnector&) = delete;

  // Appends the "/targets" tree under base.
  virtual void getDiagnostics(QoString& out, const char* base);
  // The application that the requester's group prefers for a target.
  virtual QoString resolveGroupRequest(const char* requester, const char* target, const char* group);
  // The group of a specifier; its group version goes to groupVersion.
  virtual QoString groupForSpecifier(const char* specifier, QoString* groupVersion);
  virtual QoString specifierForGroup(const char* target, const char* group, const char* groupVersion);
  // True when the application list can be loaded.
  virtual bool isValid();
  // Starts the application of a specifier; true when it was started.
  virtual bool launch(const char* specifier, const char* params, bool normalWindow, VortelTalkContext* context);
  // The installed applications, in the connector's order.
  virtual int count();
  // -1: the owner's specifier; else the specifier at the index.
  virtual QoString specifierAt(int index);
  virtual QoString displayName(const char* name, const char* version, const char* locale);
  virtual void bringToFront(const char* specifier, VortelTalkContext* context);
  virtual QoString path(const char* specifier, const char* caller);
  virtual bool supportsQRTK(const char* specifier);
  virtual bool isShellTool(const char* specifier);
  virtual bool messageAuthentication(const char* specifier);
  virtual bool messageDigest(const char* specifier);
  virtual QoString bundleId(const char* specifier);
  virtual QoString exeBasename(const char* specifier);
  virtual QoString exeExtension(const char* specifier);
  virtual QoString vxmDictionary(const char* specifier);
  virtual QoString developerInstallPath(const char* specifier);
  virtual QoString redirectTo(const char* specifier);
  virtual bool setProcessId(const char* specifier, uint32_t processId);
  virtual uint32_t processId(const char* specifier);
  // Drops the lists; the next query loads again.
  virtual void clearCache();
  // The store operations. Neither database here is written: they answer
  // what really happened, which is nothing.
  virtual bool storeAppInfo(const VTConnectorAppInfo& record);
  virtual bool addApp(const char* specifier, const char* path, int first, int second, bool flag);
  virtual bool eraseAppInfo(const VTConnectorAppInfo& record);
  virtual bool removeApp(const char* specifier, const char* displayName);
  virtual bool addGroupEntry(const char* specifier, const char* group, const char* groupVersion);
  virtual bool removeGroupEntry(const char* specifier, const char* group, const char* groupVersion);
  virtual QoString name() = 0;
  // One record (key: its specifier) or every group entry (key: "groups") as
  // an XML document; empty when there is nothing to write.
  virtual void exportXml(QoString& out, const char* key);
  // Registers another connector's records and group entries here.
  virtual bool importFrom(VortelTalkConnector* other);
  virtual bool removeAll();
  // Reloads; with probe, true when a known application runs uninstalled.
  virtual bool refresh(bool probe);
  virtual uint64_t lastModified();
  virtual bool equals(VortelTalkConnector* other);
  // Fills both from the database; true on success.
  virtual bool loadLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups);
  virtual bool validate(VortelTalkConnector* other);
  virtual bool hasAppInfo(const char* specifier);
  virtual bool probeKnownApps();

  // The list, loaded on first use; null when the load failed.
  VTConnectorAppInfoList* getList();
  // The group entries when they exist (even after a failed load), else those
  // of a successful load, else null.
  QoVector<QoString>* getGroups();
  void clearGroups();
  bool registerApp(const VTConnectorAppInfo& record);
  // The installed specifiers whose name is the given one, in the
  // connector's order; resolution walks these instead of every record.
  std::vector<QoString> specifiersNamed(const QoString& name);

  const QoString& ownerSpecifier() const { return owner_; }
  // The result of the last load.
  bool isLoaded() const;
  static const char* keyName(Key key);

 protected:
  // A folder that belongs to this connector's own store, where registration
  // may write the batch file of a shell tool; empty when there is none.
  virtual QoString ownStoreFolder() { return QoString(); }

 private:
  // The record found for a specifier (not a copy: valid while the caller
  // holds the connector's lock); null when none or without a list.
  const VTConnectorAppInfo* findRecord(const char* specifier);
  // A text field of the record found for a specifier; empty when none.
  QoString textField(const char* specifier, QoString VTConnectorAppInfo::*field);
  // The two documents of exportXml: every group entry, and one record. Each
  // appends its elements to doc; false when there is nothing to write.
  bool appendGroupsXml(QoString& doc);
  bool appendRecordXml(QoString& doc, const char* specifier);
  bool compareWith(VortelTalkConnector* other, bool walkLarger);
  bool writeShellToolBatch(VTConnectorAppInfo& record);

  QoVector<QoString>* groups_ = nullptr;
  VTConnectorAppInfoList* list_ = nullptr;
  bool loaded_ = false;
  QoString owner_;
  QoString keyPrefix_;
  QoString groupsPrefix_;
  QoString keys_[kKeyCount];
};

// The process-wide connector. Users hold a reference while they use it, so a
// replaced connector lives on until its last user lets go.
using ConnectorRef = std::shared_ptr<VortelTalkConnector>;

// The current connector; null before the first one and after the end.
ConnectorRef getConnector();
// Installs a connector (taking it over) in place of the current one, which
// goes once nobody uses it. After termConnector, or for null, nothing is
// installed, the given connector is deleted and the answer is false.
bool setConnector(VortelTalkConnector* connector);
// Creates the "default" connector when there is none. True.
bool initConnector(const char* ownSpecifier);
// Drops the connector; nothing can be installed afterwards.
void termConnector();
// Allows installing again after termConnector: for tests, which start the
// library many times in one process.
void resetConnectorSlot();

// Lets the layers below reach the current connector: the message switches'
// first settings (message.h), the specifiers' registry
// (specifier_services.h), and the context's connector and its diagnostics
// (endpoint_services.h). Called by the library's start.
void installConnectorHooks();

}  // namespace QvObjects
