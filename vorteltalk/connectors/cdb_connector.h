// The registry filled from the suite's configuration database ("pxr_cdb.dll"):
// entities with named properties, where every property under the key prefix
// carries one field of one application record, or one group entry.
#pragma once

#include <cstdint>

#include "vorteltalk/connectors/config_db_entry_points.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"

namespace QvObjects {

// The database library as the loader uses it.
class CdbWrapper : public QoHeap {
 public:
  ~CdbWrapper() override = default;
  virtual bool isLoaded() = 0;
  virtual int createEntityIterator(int collection, int reserved, void** iterator) = 0;
  virtual int stepEntityIterator(void* iterator, const char** entity) = 0;
  virtual int createPropertyIterator(int collection, const char* entity, void** iterator) = 0;
  virtual int stepPropertyIterator(void* iterator, const char** name, const char** value) = 0;
  virtual int releasePropertyIterator(void* iterator) = 0;
  virtual int releaseEntityIterator(void* iterator) = 0;
  virtual int getTickCount(uint64_t* count) = 0;
  virtual int getLibVersion(int* major, int* minor, int* third, int* fourth, int* fifth) = 0;
};

// Calls through entry points; a missing one answers -1.
class CdbFunctionPtrs : public CdbWrapper {
 public:
  int createEntityIterator(int collection, int reserved, void** iterator) override;
  int stepEntityIterator(void* iterator, const char** entity) override;
  int createPropertyIterator(int collection, const char* entity, void** iterator) override;
  int stepPropertyIterator(void* iterator, const char** name, const char** value) override;
  int releasePropertyIterator(void* iterator) override;
  int releaseEntityIterator(void* iterator) override;
  int getTickCount(uint64_t* count) override;
  int getLibVersion(int* major, int* minor, int* third, int* fourth, int* fifth) override;

 protected:
  PxrCdbCreateEntityIteratorFn createEntityIterator_ = nullptr;
  PxrCdbStepEntityIteratorFn stepEntityIterator_ = nullptr;
  PxrCdbCreatePropertyIteratorFn createPropertyIterator_ = nullptr;
  PxrCdbStepPropertyIteratorFn stepPropertyIterator_ = nullptr;
  PxrCdbReleasePropertyIteratorFn releasePropertyIterator_ = nullptr;
  PxrCdbReleaseEntityIteratorFn releaseEntityIterator_ = nullptr;
  PxrCdbGetTickCountFn getTickCount_ = nullptr;
  PxrCdbGetLibVersionFn getLibVersion_ = nullptr;
};

// The loaded library. Unloaded when the library is missing, older than
// major version 2, lacks an entry point, or the owner specifier is empty.
class CdbLibWrapper : public CdbFunctionPtrs {
 public:
  explicit CdbLibWrapper(const char* ownerSpecifier);
  ~CdbLibWrapper() override;
  CdbLibWrapper(const CdbLibWrapper&) = delete;
  CdbLibWrapper& operator=(const CdbLibWrapper&) = delete;

  bool isLoaded() override { return loaded_; }

 private:
  void* module_ = nullptr;
  bool loaded_ = false;
};

// Fills a connector's lists from the database: collection 0, then 1.
class CdbInitLists {
 public:
  CdbInitLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups);
  virtual ~CdbInitLists() = default;
  CdbInitLists(const CdbInitLists&) = delete;
  CdbInitLists& operator=(const CdbInitLists&) = delete;

  virtual bool setProperty(const QoString& path, const QoString& property, const QoString& value,
                           VTConnectorAppInfo& record);
  virtual bool addGroupEntry(const QoString& property, const QoString& entry);
  virtual bool clearList();
  virtual void completeRecord(VTConnectorAppInfo& record);
  virtual void deleteGroupEntries();
  virtual void complete();

  bool load(CdbWrapper& wrapper);
  bool walkCollection(CdbWrapper& wrapper, int collection);
  uint64_t tickCount() const { return tickCount_; }

 private:
  VTConnectorAppInfoList* list_;
  QoVector<QoString>* groups_;
  const QoString keyPrefix_;
  const QoString groupKey_;
  const QoString groupsPrefix_;
  uint64_t tickCount_ = 0;
};

class CdbConnector : public VortelTalkConnector {
 public:
  explicit CdbConnector(const char* ownerSpecifier);
  ~CdbConnector() override;

  QoString name() override;
  bool refresh(bool probe) override;
  bool loadLists(VTConnectorAppInfoList* list, QoVector<QoString>* groups) override;
  bool hasAppInfo(const char* specifier) override;

 protected:
  // Over another database (taken over); for tests.
  CdbConnector(const char* ownerSpecifier, CdbWrapper* wrapper);

 private:
  CdbWrapper* wrapper_;
  uint64_t stamp_ = 0;
};

}  // namespace QvObjects
