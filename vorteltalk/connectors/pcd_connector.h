// The registry filled from the suite's product-configuration database
// ("zerin_vexa.dll"): one domain-data subdomain per application under the key
// prefix, one subdomain of group entries, and payloads that tell in which
// folder each installed application lies.
#pragma once

#include <cstdint>
#include <vector>

#include "vorteltalk/connectors/config_db_entry_points.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"

namespace QvObjects {

// The loaded library with its two sessions. Every call of an instance that
// holds no library answers the status 1.
class PCDLibrary : public QoHeap {
 public:
  PCDLibrary(bool master, int kind);
  ~PCDLibrary() override;
  PCDLibrary(const PCDLibrary&) = delete;
  PCDLibrary& operator=(const PCDLibrary&) = delete;

  bool isLoaded() const { return loaded_; }
  int domainKind() const { return kind_; }

  // The lists and texts are copied out of the library.
  int subdomains(int kind, std::vector<QoString>& out) const;
  int keys(int kind, const char* subdomain, std::vector<QoString>& out) const;
  // out is emptied first and takes the text only when the status is 0.
  int value(int kind, const char* subdomain, const char* key, QoString& out) const;
  int payloadValue(const char* payload, const char* key, QoString& out) const;
  // out is 0 first; a missing entry point answers 1.
  int vexaStamp(uint32_t& out) const;
  int pcdStamp(uint32_t& out) const;

 private:
  void unload();

  PcdOpenSessionFn pcdOpenSession_ = nullptr;
  PcdCloseSessionFn pcdCloseSession_ = nullptr;
  PcdGetDomainDataSubdomainsFn pcdGetDomainDataSubdomains_ = nullptr;
  PcdGetDomainDataKeysFn pcdGetDomainDataKeys_ = nullptr;
  PcdGetDomainDataFn pcdGetDomainData_ = nullptr;
  PcdSetDomainDataFn pcdSetDomainData_ = nullptr;
  PcdRemoveDomainDataFn pcdRemoveDomainData_ = nullptr;
  VexaOpenSessionFn vexaOpenSession_ = nullptr;
  VexaCloseSessionFn vexaCloseSession_ = nullptr;
  VexaGetCollectionPayloadsFn vexaGetCollectionPayloads_ = nullptr;
  VexaGetPayloadDataKeysFn vexaGetPayloadDataKeys_ = nullptr;
  VexaGetPayloadDataFn vexaGetPayloadData_ = nullptr;
  VexaGetPayloadsFn vexaGetPayloads_ = nullptr;
  VexaGetLastModTimeFn vexaGetLastModTime_ = nullptr;
  PcdGetLastModTimeFn pcdGetLastModTime_ = nullptr;
  void* module_ = nullptr;
  void* pcdSession_ = nullptr;
  void* vexaSession_ = nullptr;
  int kind_;
  bool master_;
  bool loaded_ = false;
};

// Where a payload's applications lie: a "VortelTalkCode" value (lower case)
// and the payload's "PXRConfigPath".
struct PayloadJoin {
  QoString code;
  QoString configPath;
};

// Walks the domain data: every subdomain under the key prefix is one record,
// key by key; the groups subdomain gives the group entries.
class PCDIterator {
 public:
  PCDIterator();
  virtual ~PCDIterator() = default;
  PCDIterator(const PCDIterator&) = delete;
  PCDIterator& operator=(const PCDIterator&) = delete;

  virtual void startWalk(PCDLibrary& library);
  virtual void finishWalk(PCDLibrary& library);
  virtual bool beginRecord(PCDLibrary& library, const QoString& subdomain, VTConnectorAppInfo& record);
  virtual bool endRecord(PCDLibrary& library, const QoString& subdomain, VTConnectorAppInfo& record);
  virtual bool visitKey(PCDLibrary& library, const QoString& subdomain, const QoString& key,
                        VTConnectorAppInfo& record);
  virtual bool onReadError(PCDLibrary& library, const QoString& subdomain, const QoString& key);
  virtual bool addRecord(PCDLibrary& library, const VTConnectorAppInfo& record) = 0;
  virtual bool addGroupEntry(const QoString& entry) = 0;

  bool walk(PCDLibrary& library);
  uint32_t vexaStamp() const { return vexaStamp_; }
  uint32_t pcdStamp() const { return pcdStamp_; }
  // Values that could not be read during the walk.
  int readErrors() const { return readErrors_; }

 protected:
  const QoString keyPrefix_;
  const QoString groupKey_;
  const QoString groupsPrefix_;

 private:
  uint32_t vexaStamp_ = 0;
  uint32_t pcdStamp_ = 0;
  int readErrors_ = 0;
};

// The walker that fills a connector's lists.
class PCDInitLists : public PCDIterator {
 public:
  PCDInitLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups);

  void startWalk(PCDLibrary& library) override;
  void finishWalk(PCDLibrary& library) override;
  bool onReadError(PCDLibrary& library, const QoString& subdomain, const QoString& key) override;
  bool addRecord(PCDLibrary& library, const VTConnectorAppInfo& record) override;
  bool addGroupEntry(const QoString& entry) override;

  const std::vector<PayloadJoin>& joins() const { return joins_; }

 private:
  VTConnectorAppInfoList* list_;
  QoVector<QoString>* groups_;
  std::vector<PayloadJoin> joins_;
};

class PCDConnector : public VortelTalkConnector {
 public:
  PCDConnector(const char* ownerSpecifier, bool master, int kind);
  ~PCDConnector() override;

  QoString name() override;
  bool refresh(bool probe) override;
  uint64_t lastModified() override;
  bool loadLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups) override;
  bool hasAppInfo(const char* specifier) override;

 private:
  PCDLibrary* library_;
  uint32_t vexaStamp_ = 0;
  uint32_t pcdStamp_ = 0;
  int kind_;
  bool master_;
};

// The executable of a record in the folder of a payload's configuration
// file; empty when either is missing.
QoString makeExecutablePath(const char* configPath, const VTConnectorAppInfo& record);
// The text when it is an "https://" address on the trusted domain, else
// empty.
QoString acceptTrustedUrl(const char* text);

}  // namespace QvObjects
