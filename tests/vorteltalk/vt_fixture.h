// A private world for one messaging test: its own runtime folder and ids, an
// injected clock, no background threads unless asked for, and the library's
// process-wide state put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "support/temp_world.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/bring_to_front.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/command_line.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/transport/inter_app_stream.h"

namespace vttest {

// The injected clock, in milliseconds since 1970.
inline std::atomic<double>& clockMs() {
  // A function-local static, so every test in the process shares one value; it is atomic so a
  // background thread a test turns on can read it while the test moves it. SetUp puts it back to
  // this starting value before each test.
  static std::atomic<double> now{1700000000000.0};
  return now;
}

// The function SetUp hands to setClockForTesting; it reads the shared value on each call, so
// advanceSeconds changes what the library sees at once.
inline double fakeClock() { return clockMs().load(); }

// Seconds become milliseconds: advanceSeconds(1.5) adds 1500.0. The read and the store are two
// separate atomic steps.
inline void advanceSeconds(double seconds) { clockMs() = clockMs().load() + seconds * 1000.0; }

// Truncates toward zero, so 1700000000999 ms reads as 1700000000 s.
inline int64_t nowSeconds() { return static_cast<int64_t>(clockMs().load() / 1000.0); }

// An installed-application registry filled from a table.
class FakeConnector : public QvObjects::VortelTalkConnector {
 public:
  // One registry record: path() answers with path, setProcessId writes pid and processId reads it
  // back.
  struct App {
    std::string specifier;
    std::string path;
    uint32_t pid = 0;
  };
  // One call to launch, kept whether or not the launch is made to fail.
  struct Launch {
    std::string specifier;
    std::string params;
    bool normalWindow;
  };

  // The table the test fills; its order gives the indices specifierAt and count answer with.
  std::vector<App> apps;
  std::vector<Launch> launches;
  // What specifierAt(-1) answers with, apart from the table.
  std::string owner = "tqllauncher-7.0";
  std::string group;      // groupForSpecifier answer
  std::string preferred;  // resolveGroupRequest answer
  // launch returns this after recording the call.
  bool launchSucceeds = true;
  // Both answers ignore the specifier they are asked about.
  bool authentication = true;
  bool digest = true;
  // Counts refresh calls; refresh always reports success.
  int refreshes = 0;

  QvObjects::QoString resolveGroupRequest(const char*, const char*, const char*) override {
    return QvObjects::QoString(preferred.c_str());
  }
  // A null version is allowed; a given one is emptied, so the version is always blank.
  QvObjects::QoString groupForSpecifier(const char*, QvObjects::QoString* version) override {
    if (version != nullptr) *version = "";
    return QvObjects::QoString(group.c_str());
  }
  bool isValid() override { return true; }
  bool launch(const char* specifier, const char* params, bool normalWindow, QvObjects::VortelTalkContext*) override {
    launches.push_back({specifier, params, normalWindow});
    return launchSucceeds;
  }
  int count() override { return static_cast<int>(apps.size()); }
  // -1 gives owner; any other index outside the table gives an empty string, e.g. 2 with two apps.
  QvObjects::QoString specifierAt(int index) override {
    if (index == -1) return QvObjects::QoString(owner.c_str());
    if (index < 0 || index >= count()) return QvObjects::QoString();
    return QvObjects::QoString(apps[static_cast<size_t>(index)].specifier.c_str());
  }
  // Exact, else without the instance, as the registry finds records.
  const App* find(const char* specifier) const {
    for (const App& app : apps) {
      if (app.specifier == specifier) return &app;
    }
    // Second pass on the asked specifier with its instance removed, so a request naming an
    // instance still matches a record stored without one; the first loop runs first, so an exact
    // record always wins.
    QvObjects::VortelTalk::Specifier plain(specifier, false);
    plain.setInstance("");
    for (const App& app : apps) {
      if (app.specifier == plain.c_str()) return &app;
    }
    return nullptr;
  }
  QvObjects::QoString path(const char* specifier, const char*) override {
    // The group is dropped here and find may also drop the instance, so both can be absent from
    // the stored record; the second argument is ignored.
    QvObjects::VortelTalk::Specifier plain(specifier, false);
    plain.setGroup("");
    const App* app = find(plain.c_str());
    return QvObjects::QoString(app != nullptr ? app->path.c_str() : "");
  }
  bool messageAuthentication(const char*) override { return authentication; }
  bool messageDigest(const char*) override { return digest; }
  // Matches exactly only, unlike processId, which goes through find; false when no record has this
  // exact specifier.
  bool setProcessId(const char* specifier, uint32_t pid) override {
    for (App& app : apps) {
      if (app.specifier == specifier) {
        app.pid = pid;
        return true;
      }
    }
    return false;
  }
  // 0 when find matches no record.
  uint32_t processId(const char* specifier) override {
    const App* app = find(specifier);
    return app != nullptr ? app->pid : 0;
  }
  bool addApp(const char*, const char*, int, int, bool) override { return false; }
  bool removeApp(const char*, const char*) override { return false; }
  QvObjects::QoString name() override { return QvObjects::QoString("FAKE"); }
  bool refresh(bool) override {
    ++refreshes;
    return true;
  }
  // The cache and window operations, recorded.
  void clearCache() override { ++cacheClears; }
  bool removeAll() override {
    ++removals;
    return removeAllResult;
  }
  // Joins the three with "|": ("App", "1.0", "en") gives "App|1.0|en". Each argument must be
  // non-null, since each goes into a std::string.
  QvObjects::QoString displayName(const char* name, const char* version, const char* locale) override {
    return QvObjects::QoString((std::string(name) + "|" + version + "|" + locale).c_str());
  }
  void bringToFront(const char* specifier, QvObjects::VortelTalkContext*) override { fronted.push_back(specifier); }

  int cacheClears = 0;
  int removals = 0;
  bool removeAllResult = true;
  std::vector<std::string> fronted;
};

// Fixture for tests that drive the library in-process; SetUp and TearDown reset the same
// process-wide state, so each test starts as if alone.
class VtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Contexts, endpoints and connectors are made here without starting the
    // library.
    QvObjects::installLibraryHooks();
    // Made before any ids or state are set, so the test's folder and environment changes are in
    // place for everything after.
    world_ = std::make_unique<testsupport::TempWorld>();
    // LC_ALL and LC_MESSAGES take precedence over LANG, so both are removed for the LANG value to
    // decide the locale on every machine.
    world_->unset("LC_ALL");
    world_->unset("LC_MESSAGES");
    world_->set("LANG", "en_US.UTF-8");
    QvObjects::setPlatformIds(kUserId, kDigestKey);
    // With no background threads, a test moves messages only by calling pump itself.
    QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
    // Clears what an earlier test in the same process may have left.
    QvObjects::resetConnectorSlot();
    QvObjects::resetSetup();
    QvObjects::resetEntryPointState();
    // Reset before the hook is installed, so the library never reads a clock left advanced by
    // another test.
    clockMs() = 1700000000000.0;
    QvObjects::setClockForTesting(&fakeClock);
  }

  void TearDown() override {
    // Undone roughly in reverse of use: the current context first, then the stream, message
    // globals and connector, then the process-wide switches and hooks.
    QvObjects::setCurrentContext(nullptr);
    QvObjects::deleteProcessStream();
    QvObjects::VortelTalkData::MessageGlobals::release();
    // termConnector before resetConnectorSlot.
    QvObjects::termConnector();
    QvObjects::resetConnectorSlot();
    QvObjects::resetSetup();
    QvObjects::VortelTalkContext::setStartedByEndpoint(false);
    // Turned back on for whatever runs after this fixture.
    QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(true);
    QvObjects::resetEntryPointState();
    QvObjects::setCommandLineArgsForTesting(nullptr);
    QvObjects::setBringToFrontHook(nullptr);
    QvObjects::shutdownPlatform();
    QvObjects::clearSuppliedPlatformIds();
    QvObjects::setClockForTesting(nullptr);
    // Last, so the runtime folder and environment stay in place while the library shuts down
    // above.
    world_.reset();
  }

  // Installs a fake registry and returns it (owned by the library).
  FakeConnector* installConnector() {
    // The test keeps the pointer to fill apps and read the recorded calls, but must not delete it.
    auto* connector = new FakeConnector;
    QvObjects::setConnector(connector);
    return connector;
  }

  // Creates a current context as the library's set-up would.
  QvObjects::VortelTalkContext* makeContext(const char* name = "tqllauncher-7.0") {
    auto* context = new QvObjects::VortelTalkContext(name);
    // TearDown sets the current context back to null.
    QvObjects::setCurrentContext(context);
    return context;
  }

  testsupport::TempWorld& world() { return *world_; }

  static constexpr const char* kUserId = "A1B2C3";
  static constexpr const char* kDigestKey = "5F00D1E2";

 private:
  std::unique_ptr<testsupport::TempWorld> world_;
};

// Every message waiting in a peer's mailslot, in order.
inline std::vector<std::unique_ptr<QvObjects::VortelTalk::Message>> readAllMessages(QvObjects::InterAppStream& stream) {
  // First pulls every pending message into the stream, then splits its text; one text may hold
  // several messages back to back, and fromString returns where the next one starts, so the inner
  // loop stops at the terminating NUL.
  std::vector<std::unique_ptr<QvObjects::VortelTalk::Message>> out;
  while (stream.readMessage()) {
  }
  while (!stream.isEmpty()) {
    const QvObjects::QoString text = stream.takeText();
    const char* p = text.c_str();
    while (*p != '\0') {
      auto m = std::make_unique<QvObjects::VortelTalk::Message>();
      p = m->fromString(p);
      out.push_back(std::move(m));
    }
  }
  return out;
}

// Writes a message from a peer into an endpoint's mailslot; false when it
// cannot be written.
inline bool deliverMessage(const QvObjects::VortelTalk::Message& m, const char* userId, const char* to) {
  QvObjects::QoString text;
  // The mailslot write is skipped when the message cannot be turned into text.
  return m.toString(text) && platform::mailslot::write(userId, to, text.c_str(), static_cast<size_t>(text.length()));
}

// Collects the bodies of the "Result" replies to one serial.
class ResultCollector : public QvObjects::VortelTalk::MsgHandler {
 public:
  // bodies is not owned and must outlive the handler.
  ResultCollector(int serial, std::vector<std::string>* bodies) : serial_(serial), bodies_(bodies) {}
  // Records every message dispatched to it; which ones reach it is decided by the type and serial
  // it reports below.
  int handle(int, QvObjects::VortelTalk::Message* m, QvObjects::QoString*) override {
    bodies_->push_back(m->body.c_str());
    return 0;
  }
  QvObjects::QoString getType() override { return QvObjects::QoString("Result"); }
  int getSerial() override { return serial_; }

 private:
  int serial_;
  std::vector<std::string>* bodies_;
};

}  // namespace vttest
