// A private world for one registry test: its own folders and settings, the
// stand-in databases' folder as the library folder, no background threads,
// and the process-wide connector slot and system calls put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_config_db.h"
#include "support/temp_world.h"
#include "vorteltalk/connectors/connector_system.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/bring_to_front.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/system/launch.h"
#include "vorteltalk/transport/inter_app_stream.h"

namespace conntest {

using QvObjects::QoString;
using QvObjects::QoVector;
using QvObjects::VTConnectorAppInfo;
using QvObjects::VTConnectorAppInfoList;

inline std::string str(const QoString& s) { return std::string(s.c_str()); }

// A record with a specifier and a path; the rest at its defaults.
inline VTConnectorAppInfo app(const char* specifier, const char* path = "") {
  VTConnectorAppInfo record;
  record.specifier = specifier;
  record.path = path;
  return record;
}

// A registry filled from a table, counting its loads.
class TableConnector : public QvObjects::VortelTalkConnector {
 public:
  explicit TableConnector(const char* owner = "tqllauncher-7.0", const char* name = "TABLE")
      : VortelTalkConnector(owner), label(name) {}
  ~TableConnector() override {
    clearCache();
    if (destroyed != nullptr) *destroyed = true;
  }

  std::vector<VTConnectorAppInfo> records;
  std::vector<std::string> groups;
  bool loadSucceeds = true;
  int loads = 0;
  std::string label;
  bool* destroyed = nullptr;

  QoString name() override { return QoString(label.c_str()); }
  bool loadLists(VTConnectorAppInfoList* list, QoVector<QoString>* entries) override {
    ++loads;
    for (const VTConnectorAppInfo& record : records) list->addIfAbsent(new VTConnectorAppInfo(record));
    for (const std::string& entry : groups) entries->push(new QoString(entry.c_str()));
    return loadSucceeds;
  }
  // As the database connectors answer.
  bool hasAppInfo(const char* specifier) override {
    VTConnectorAppInfoList* list = getList();
    return list == nullptr || list->find(specifier) != nullptr;
  }
};

// The system calls of the registry, with launches recorded instead of made.
class RecordingSystem : public QvObjects::ConnectorSystem {
 public:
  struct Launch {
    std::string path;
    bool hasArguments;
    std::string arguments;
    bool background;
  };
  std::vector<Launch> launches;
  std::vector<std::string> raised;
  bool launchSucceeds = true;
  uint32_t nextProcessId = 4242;

  bool launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId) override {
    launches.push_back({path, arguments != nullptr, arguments != nullptr ? arguments : "", background});
    *processId = launchSucceeds ? nextProcessId : 0;
    return launchSucceeds;
  }
  void bringToFront(const char* windowClassName) override { raised.emplace_back(windowClassName); }
};

class ConnectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry is used here without starting the library.
    QvObjects::installLibraryHooks();
    world_ = std::make_unique<testsupport::TempWorld>();
    world_->unset("LC_ALL");
    world_->unset("LC_MESSAGES");
    world_->set("LANG", "en_US.UTF-8");
    world_->set("ZERIN_LIBRARY_DIR", CONFIGDB_LIBRARY_DIR);
    databases().removeConfigurationDatabase();
    databases().removeProductDatabase();
    world_->unset("ZERIN_DEVELOPER_APPS");
    world_->unset("ZERIN_TRUSTED_DOMAIN_SUFFIX");
    QvObjects::setPlatformIds("C0FFEE", "5EED");
    QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
    QvObjects::resetConnectorSlot();
    QvObjects::setConnector(nullptr);
  }

  void TearDown() override {
    QvObjects::setCurrentContext(nullptr);
    QvObjects::deleteProcessStream();
    QvObjects::termConnector();
    QvObjects::resetConnectorSlot();
    QvObjects::setConnectorSystem(nullptr);
    QvObjects::setBringToFrontHook(nullptr);
    QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(true);
    world_.reset();
  }

  testsupport::TempWorld& world() { return *world_; }
  testsupport::FakeConfigDb databases() { return testsupport::FakeConfigDb(*world_); }

  // Writes a file in the world (replacing it) and gives its path.
  std::string writeFile(const std::string& relative, const std::string& text) {
    return testsupport::replaceFile(world_->path(relative), text);
  }

  // Installs a table registry as the process's connector (the library owns
  // it) and gives it back.
  TableConnector* installTable(std::vector<VTConnectorAppInfo> records, std::vector<std::string> groups = {}) {
    auto* connector = new TableConnector;
    connector->records = std::move(records);
    connector->groups = std::move(groups);
    QvObjects::setConnector(connector);
    return connector;
  }

  // A current context without a background thread, named by its main
  // endpoint (which the context owns).
  void makeContext(const char* own = "tqllauncher-7.0") {
    auto* context = new QvObjects::VortelTalkContext(own);
    QvObjects::setCurrentContext(context);
    context->setMain(new QvObjects::VortelTalk(own));
    ASSERT_EQ(str(QvObjects::VortelTalk::getOwnSpecifier()), own);
  }

 private:
  std::unique_ptr<testsupport::TempWorld> world_;
};

}  // namespace conntest
