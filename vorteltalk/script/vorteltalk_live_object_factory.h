// The class object of "VortelTalk": makes message objects for `new
// VortelTalk(...)`, answers questions about the own application and the
// installed and running ones, and keeps book of the reply callbacks that
// scripts registered, per engine.
#pragma once

#include <mutex>
#include <set>
#include <vector>

#include "scripting/localizer.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/script/vorteltalk_live_object.h"

namespace QvObjects {

class VortelTalkLiveObjectFactory : public VortelTalkLiveObject {
 public:
  enum : int32_t {
    kConstructor = 0,
    kLog = 21,
    kAppSpecifier = 22,
    kAppName = 23,
    kAppVersion = 24,
    kAppLocale = 25,
    kAppInfo = 26,
    kAppInstance = 27,
    kAppStatus = 28,
    kDiagnostics = 29,
    kVersion = 30,
    kLaunch = 201,
    kIsRunning = 202,
    kGetSpecifier = 204,
    kGetTargets = 205,
    kGetDisplayName = 206,
    kBringToFront = 207,
    kLoadAppScript = 208,
    kPing = 209,
    kGetStatus = 210,
    kGetAppPath = 213,
    kGetPreferredApp = 217,
    kGetInfo = 218,
    kPendingResponses = 219,
    kSupportsQRTK = 224,
    kGetVXMDictionaryType = 227,
    kIsInstalled = 228,
    kUpdateConnectorCache = 229,
    kQRVersion = 231,
    kGetGroupForSpecifier = 232,
    kGetSpecifierForGroup = 233,
  };

  struct MsgHandlerToEngine {
    QvScript::Engine* engine;
    VortelTalk* endpoint;
    RiRuru::LiveObject* scriptObject;  // not a reference: the handler holds one
    VortelTalk::MsgHandler* handler;   // not a reference: the endpoint holds it
    int serial;
  };
  struct EnginePending {
    QvScript::Engine* engine;
    int count;
  };

  // localizer: the script-text localiser kept on the localiser stack while
  // the class object lives (owned; may be null).
  explicit VortelTalkLiveObjectFactory(RiRuru::Localizer* localizer = nullptr);

  // The registered class object "VortelTalk", or null. Not a new reference.
  static VortelTalkLiveObjectFactory* find();
  static VortelTalkContext* getContext();

  int clone(bool copy, RiRuru::LiveObject** result) override;
  int get(int32_t id, RiRuru::Variant& result) override;
  int put(int32_t id, const RiRuru::Variant& value) override;
  int call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) override;
  // 'DELE' from an engine: its callbacks go.
  void notify(RiRuru::Broadcaster* sender, uint32_t notice, void* data) override;

  // Bookkeeping of registered callbacks. Safe from any thread; endpoints
  // and engines are only touched outside the bookkeeping's lock.
  void book(QvScript::Engine* engine, VortelTalk* endpoint, RiRuru::LiveObject* scriptObject,
            VortelTalk::MsgHandler* handler, int serial);
  // A handler that is being destroyed: its records, no removal.
  void dropHandler(VortelTalk::MsgHandler* handler);
  // A script object that is being destroyed: its records, with removal.
  void dropScriptObject(RiRuru::LiveObject* scriptObject);
  // An engine that goes: its records, with removal.
  void dropEngine(QvScript::Engine* engine);
  // Reply handlers booked for the engine (serials other than -1).
  int pendingCount(QvScript::Engine* engine);
  size_t recordCount();

  static RiRuru::LivePropertyManager& classProperties();

 protected:
  ~VortelTalkLiveObjectFactory() override;

 private:
  template <typename Match>
  void drop(Match match, bool removal);

  int getTargets(const RiRuru::Array& args, RiRuru::Variant& result);
  int getSpecifier(const RiRuru::Array& args, RiRuru::Variant& result);
  int getDisplayName(const RiRuru::Array& args, RiRuru::Variant& result);

  RiRuru::Localizer* localizer_;
  std::recursive_mutex bookMutex_;
  std::vector<MsgHandlerToEngine> handlers_;
  std::vector<EnginePending> pending_;
  std::set<QvScript::Engine*> listening_;
};

}  // namespace QvObjects
