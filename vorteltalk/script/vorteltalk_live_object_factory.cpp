/*
 * Implements the script class object "VortelTalk" and its bookkeeping of reply callbacks. A fixed
 * property table maps script names to ids, and get, put and call switch on those ids, mostly
 * reading the main endpoint's specifier or passing arguments on to Specifier, the context's
 * connector or VortelTalk's static functions. book records each registered callback under
 * bookMutex_, counts per engine the records whose serial is not -1, and subscribes to an engine
 * once it has any. The drop variants erase matching records and lower those counts. They
 * unsubscribe and ask endpoints to delete handlers only after the lock is released. An engine's
 * deleted notice reaches notify, which drops everything booked for that engine.
 */
#include "vorteltalk/script/vorteltalk_live_object_factory.h"

#include <algorithm>
#include <string>

#include "platform/never_destroyed.h"
#include "scripting/engine_impl.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/script/startup_scripts.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/user_locale.h"

namespace QvObjects {

namespace {

constexpr char kClassVersion[] = "2.0";
constexpr char kQRVersionText[] = "3.92.198";

// An index past the end and an undefined value both count as missing; an explicit null counts as
// given.
bool isGiven(const RiRuru::Array& args, size_t index) { return args.size() > index && !args[index].isUndefined(); }

// The argument as text, or the default when it is missing.
QoString argText(const RiRuru::Array& args, size_t index, const QoString& fallback) {
  // The fallback is used only for a missing argument; an explicit null still goes through textOf.
  return isGiven(args, index) ? VortelTalkLiveObject::textOf(args[index]) : fallback;
}

// The main endpoint's specifier, else the own one.
QoString mainSpecifier() {
  if (VortelTalk* main = VortelTalk::getMain()) {
    const QoString specifier = main->getSpecifier();
    if (!specifier.isEmpty()) return specifier;
  }
  // Also reached when a main endpoint exists but its specifier is empty.
  return VortelTalk::getOwnSpecifier();
}

// "name-version-locale" cut at its first two dashes.
struct SpecifierParts {
  QoString name;
  QoString version;
  QoString locale;
};

// Unlike Specifier's parser, this cuts only at "-": "app-2.0-en" gives name "app", version "2.0",
// locale "en"; "app" gives only a name; "a-1-b-c" keeps "b-c" as the locale; and "app_x-1#g" gives
// name "app_x" and version "1#g".
SpecifierParts cutAtDashes(const QoString& text) {
  SpecifierParts parts;
  const std::string s = text.c_str();
  const size_t first = s.find('-');
  // With no dash, find returns npos and substr(0, npos) takes the whole text as the name.
  parts.name = s.substr(0, first).c_str();
  if (first == std::string::npos) return parts;
  const size_t second = s.find('-', first + 1);
  // second - first - 1 is the length between the two dashes; with no second dash the version runs
  // to the end.
  parts.version = s.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1).c_str();
  if (second != std::string::npos) parts.locale = s.substr(second + 1).c_str();
  return parts;
}

// A null engine counts as not on its thread, so nothing is removed from it.
bool onEngineThread(QvScript::Engine* engine) { return engine != nullptr && engine->impl()->onOwnThread(); }

}  // namespace

// The entry with an empty name and kConstructor is the constructor, typed "VortelTalk"; the table
// ends at the null-name entry. The manager is built once on first use and is never destroyed, so
// the returned reference stays valid for the rest of the process.
RiRuru::LivePropertyManager& VortelTalkLiveObjectFactory::classProperties() {
  static const RiRuru::PropertyEntry table[] = {
      {"", kConstructor, RiRuru::kPropMethod, "VortelTalk"},
      {"__log__", kLog, RiRuru::kPropReadWrite | RiRuru::kPropHidden, "boolean"},
      {"appSpecifier", kAppSpecifier, RiRuru::kPropReadWrite, "string"},
      {"appName", kAppName, RiRuru::kPropReadOnly, "string"},
      {"appVersion", kAppVersion, RiRuru::kPropReadOnly, "string"},
      {"appLocale", kAppLocale, RiRuru::kPropReadOnly, "string"},
      {"appInfo", kAppInfo, RiRuru::kPropReadOnly, "string"},
      {"appInstance", kAppInstance, RiRuru::kPropReadOnly, "string"},
      {"appStatus", kAppStatus, RiRuru::kPropReadOnly, "string"},
      {"launch", kLaunch, RiRuru::kPropMethod, "undefined,target:string,background:string"},
      {"isRunning", kIsRunning, RiRuru::kPropMethod, "boolean,target:string"},
      {"pump", kPump, RiRuru::kPropMethod, "boolean"},
      {"loadAppScript", kLoadAppScript, RiRuru::kPropMethod, "boolean,target:string"},
      {"getSpecifier", kGetSpecifier, RiRuru::kPropMethod, "string,app:string,version:number,locale:string"},
      {"getTargets", kGetTargets, RiRuru::kPropMethod, "Collection,version:number,locale:string"},
      {"getDisplayName", kGetDisplayName, RiRuru::kPropMethod, "string,target:string"},
      {"bringToFront", kBringToFront, RiRuru::kPropMethod, "undefined,target:string"},
      {"getStatus", kGetStatus, RiRuru::kPropMethod, "string,target:string"},
      {"ping", kPing, RiRuru::kPropMethod, "string,target:string,key:string"},
      {"__version__", kVersion, RiRuru::kPropReadOnly | RiRuru::kPropHidden, "string"},
      {"getAppPath", kGetAppPath, RiRuru::kPropMethod | RiRuru::kPropHidden, "string,target:string,caller:string"},
      {"getPreferredApp", kGetPreferredApp, RiRuru::kPropMethod | RiRuru::kPropHidden,
       "string,sender:string,target:string,groupname:string"},
      {"pendingResponses", kPendingResponses, RiRuru::kPropReadOnly | RiRuru::kPropHidden, "number"},
      {"supportsQRTK", kSupportsQRTK, RiRuru::kPropMethod | RiRuru::kPropHidden, "boolean,target:string"},
      {"getVXMDictionaryType", kGetVXMDictionaryType, RiRuru::kPropMethod | RiRuru::kPropHidden,
       "boolean,target:string"},
      {"__diagnostics__", kDiagnostics, RiRuru::kPropReadOnly | RiRuru::kPropHidden, "string"},
      {"getInfo", kGetInfo, RiRuru::kPropMethod | RiRuru::kPropHidden, "string,target:string,whichinfo:string"},
      {"isInstalled", kIsInstalled, RiRuru::kPropMethod, "boolean,target:string"},
      {"updateConnectorCache", kUpdateConnectorCache, RiRuru::kPropMethod, "boolean,scanRunningApps:bool"},
      {"__qrversion__", kQRVersion, RiRuru::kPropReadOnly | RiRuru::kPropHidden, "string"},
      {"getGroupForSpecifier", kGetGroupForSpecifier, RiRuru::kPropMethod | RiRuru::kPropHidden,
       "string,senderSpec:string,groupVersion:string"},
      {"getSpecifierForGroup", kGetSpecifierForGroup, RiRuru::kPropMethod | RiRuru::kPropHidden,
       "string,bareTargetSpec:string,groupName:string,groupVersion:string"},
      {nullptr, 0, 0, nullptr}};
  static platform::NeverDestroyed<RiRuru::LivePropertyManager> manager(table);
  return *manager;
}

// The NoMessage base gives the class object no message of its own. The localizer stays pushed
// until the destructor removes and deletes it.
VortelTalkLiveObjectFactory::VortelTalkLiveObjectFactory(RiRuru::Localizer* localizer)
    : VortelTalkLiveObject(NoMessage{}), localizer_(localizer) {
  setPropertyManager(&classProperties());
  if (localizer_ != nullptr) RiRuru::Localizer::push(localizer_);
}

VortelTalkLiveObjectFactory::~VortelTalkLiveObjectFactory() {
  // Every record is dropped with removal, so endpoints still in the current context delete their
  // handlers.
  drop([](const MsgHandlerToEngine&) { return true; }, true);
  std::set<QvScript::Engine*> engines;
  {
    std::lock_guard guard(bookMutex_);
    // Swapping leaves listening_ empty, so a drop running meanwhile cannot unsubscribe the same
    // engine a second time.
    engines.swap(listening_);
    pending_.clear();
  }
  for (QvScript::Engine* engine : engines) {
    // Engines are unsubscribed only on their own thread; anywhere else the engine may already be
    // gone.
    if (onEngineThread(engine)) engine->removeListener(this);
  }
  if (localizer_ != nullptr) {
    RiRuru::Localizer::remove(localizer_);
    delete localizer_;
  }
}

VortelTalkLiveObjectFactory* VortelTalkLiveObjectFactory::find() {
  // Returns null when the registered factory is not of this class. No reference is added.
  return dynamic_cast<VortelTalkLiveObjectFactory*>(RiRuru::LiveObject::getFactory(u"VortelTalk", 0x10000));
}

VortelTalkContext* VortelTalkLiveObjectFactory::getContext() { return VortelTalk::currentContext(); }

// The copy flag is ignored: each clone is a new message object that owns a default message.
int VortelTalkLiveObjectFactory::clone(bool, RiRuru::LiveObject** result) {
  *result = new VortelTalkLiveObject();
  return RiRuru::kErrNone;
}

// ---- bookkeeping ----

void VortelTalkLiveObjectFactory::book(QvScript::Engine* engine, VortelTalk* endpoint, RiRuru::LiveObject* scriptObject,
                                       VortelTalk::MsgHandler* handler, int serial) {
  {
    std::lock_guard guard(bookMutex_);
    // Every booking is recorded, including those with serial -1.
    handlers_.push_back({engine, endpoint, scriptObject, handler, serial});
    // Serial -1 records are not counted as pending and never subscribe to the engine.
    if (serial == -1) return;
    const auto it =
        std::find_if(pending_.begin(), pending_.end(), [engine](const EnginePending& p) { return p.engine == engine; });
    if (it != pending_.end()) {
      // Example: bookings with serials 5 and 6 on one engine leave a count of 2, and addListener
      // is called only for the first.
      ++it->count;
      return;
    }
    pending_.push_back({engine, 1});
    // listening_ can still hold an engine whose pending entry is gone, because drop unsubscribes
    // only on the engine's own thread; a failed insert means the engine is already subscribed.
    if (!listening_.insert(engine).second) return;
  }
  // Outside the bookkeeping's lock: an engine that ends holds its own lock
  // while it tells its listeners, and this one then takes the bookkeeping's.
  // Engines send their notices on their own thread, and bookings come from
  // scripts running there, so the engine is not going away meanwhile.
  engine->addListener(this);
}

// Works in two phases. Under the lock it erases the matching records and lowers the per-engine
// counts. After the lock is released it unsubscribes engines and, when removal is set, asks
// endpoints to delete handlers, since both calls can come back into this bookkeeping.
template <typename Match>
void VortelTalkLiveObjectFactory::drop(Match match, bool removal) {
  std::vector<MsgHandlerToEngine> dropped;
  std::vector<QvScript::Engine*> unheard;
  {
    std::lock_guard guard(bookMutex_);
    for (auto it = handlers_.begin(); it != handlers_.end();) {
      if (!match(*it)) {
        ++it;
        continue;
      }
      dropped.push_back(*it);
      // erase returns the next element, so the loop skips the increment here.
      it = handlers_.erase(it);
    }
    for (const MsgHandlerToEngine& record : dropped) {
      // Serial -1 records were never counted in book, so they lower no count.
      if (record.serial == -1) continue;
      const auto p = std::find_if(pending_.begin(), pending_.end(),
                                  [&record](const EnginePending& e) { return e.engine == record.engine; });
      // An engine's entry goes only when its last counted record is dropped.
      if (p == pending_.end() || --p->count > 0) continue;
      pending_.erase(p);
      // Only the engine's own thread stops listening; elsewhere the engine
      // may be going away, and a listener left on it is told nothing else.
      if (onEngineThread(record.engine) && listening_.erase(record.engine) != 0) {
        // Collected here and unsubscribed after the lock is released.
        unheard.push_back(record.engine);
      }
    }
  }
  // Engines are told outside the bookkeeping's lock (see book).
  for (QvScript::Engine* engine : unheard) engine->removeListener(this);
  // dropHandler passes false: according to the header its handler is already being destroyed, so
  // only the records go.
  if (!removal) return;
  // Outside the bookkeeping's lock: an endpoint releases the handler, whose
  // destructor comes back here.
  for (const MsgHandlerToEngine& record : dropped) {
    VortelTalkContext* context = VortelTalk::currentContext();
    // An endpoint the current context no longer has is not touched. The record is already erased,
    // so the dropHandler that the handler's destructor triggers finds nothing more to drop.
    if (context != nullptr && context->hasEndpoint(record.endpoint) != nullptr) {
      record.endpoint->deleteHandler(record.handler);
    }
  }
}

void VortelTalkLiveObjectFactory::dropHandler(VortelTalk::MsgHandler* handler) {
  // No removal: the handler is already in destruction.
  drop([handler](const MsgHandlerToEngine& r) { return r.handler == handler; }, false);
}

void VortelTalkLiveObjectFactory::dropScriptObject(RiRuru::LiveObject* scriptObject) {
  drop([scriptObject](const MsgHandlerToEngine& r) { return r.scriptObject == scriptObject; }, true);
}

void VortelTalkLiveObjectFactory::dropEngine(QvScript::Engine* engine) {
  // The records go first with removal. The engine's counts and its subscription are then cleared
  // whatever thread this runs on.
  drop([engine](const MsgHandlerToEngine& r) { return r.engine == engine; }, true);
  bool listened;
  {
    std::lock_guard guard(bookMutex_);
    std::erase_if(pending_, [engine](const EnginePending& p) { return p.engine == engine; });
    // If drop already unsubscribed the engine on its own thread, erase finds nothing here, so
    // removeListener is not called twice.
    listened = listening_.erase(engine) != 0;
  }
  if (listened) engine->removeListener(this);
}

// Returns 0 for an engine with no counted bookings.
int VortelTalkLiveObjectFactory::pendingCount(QvScript::Engine* engine) {
  std::lock_guard guard(bookMutex_);
  for (const EnginePending& p : pending_) {
    if (p.engine == engine) return p.count;
  }
  return 0;
}

size_t VortelTalkLiveObjectFactory::recordCount() {
  std::lock_guard guard(bookMutex_);
  return handlers_.size();
}

void VortelTalkLiveObjectFactory::notify(RiRuru::Broadcaster* sender, uint32_t notice, void*) {
  // Only deleted notices matter, and only from senders that are engines.
  if (notice != RiRuru::kNoticeDeleted) return;
  auto* engine = dynamic_cast<QvScript::Engine*>(sender);
  if (engine != nullptr) dropEngine(engine);
}

// ---- members ----

int VortelTalkLiveObjectFactory::get(int32_t id, RiRuru::Variant& result) {
  VortelTalkContext* context = getContext();
  // Parses the main specifier as written, without resolving it, and returns one of its parts;
  // kAppInfo therefore returns the text after "#".
  const auto part = [&result](QoString (VortelTalk::Specifier::*which)() const) {
    const VortelTalk::Specifier specifier(mainSpecifier().c_str(), false);
    result = scriptText((specifier.*which)());
  };
  switch (id) {
    case kLog: result = RiRuru::Variant(context != nullptr && context->getLogging()); break;
    case kAppSpecifier: result = scriptText(mainSpecifier()); break;
    case kAppName: part(&VortelTalk::Specifier::getName); break;
    case kAppVersion: part(&VortelTalk::Specifier::getVersion); break;
    case kAppLocale: part(&VortelTalk::Specifier::getLocale); break;
    case kAppInfo: part(&VortelTalk::Specifier::getGroup); break;
    case kAppInstance: part(&VortelTalk::Specifier::getInstance); break;
    // Uses the same key and arguments as getStatus called with no target.
    case kAppStatus: result = scriptText(VortelTalk::ping(mainSpecifier().c_str(), "STATUS", 2)); break;
    case kDiagnostics: {
      QoString report;
      VortelTalk::getDiagnosticsReport(report, true);
      result = scriptText(report);
      break;
    }
    case kVersion: result = scriptText(QoString(kClassVersion)); break;
    case kQRVersion: result = scriptText(QoString(kQRVersionText)); break;
    case kPendingResponses:
      // With no current engine the result is left as it was, and no error is reported.
      if (QvScript::Engine* engine = QvScript::Engine::getCurrent()) result = RiRuru::Variant(pendingCount(engine));
      break;
    default: return LiveObject::get(id, result);
  }
  return RiRuru::kErrNone;
}

int VortelTalkLiveObjectFactory::put(int32_t id, const RiRuru::Variant& value) {
  switch (id) {
    case kLog:
      // Without a context the value is dropped silently and no error is returned; kAppSpecifier
      // does the same when there is no main endpoint.
      if (VortelTalkContext* context = getContext()) context->setLogging(value.toBoolean());
      return RiRuru::kErrNone;
    case kAppSpecifier:
      if (VortelTalk* main = VortelTalk::getMain()) main->setSpecifier(textOf(value).c_str());
      return RiRuru::kErrNone;
    default: return LiveObject::put(id, value);
  }
}

int VortelTalkLiveObjectFactory::call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) {
  VortelTalkContext* context = getContext();
  const QoString own = VortelTalk::getOwnSpecifier();
  const auto connector = [context]() -> ConnectorRef { return context != nullptr ? context->getConnector() : nullptr; };
  // Only the three query helpers change this code; every other case reports success through
  // setError.
  int code = RiRuru::kErrNone;
  switch (id) {
    case kLaunch: {
      const QoString target = argText(args, 0, QoString());
      // Only the exact text "background" launches in the background.
      const bool background = argText(args, 1, QoString()) == "background";
      result = RiRuru::Variant(VortelTalk::launch(target.c_str(), "", background, context));
      break;
    }
    case kIsRunning:
      // The target is resolved before the check, so a bare name is first completed to an installed
      // specifier.
      result = RiRuru::Variant(VortelTalk::Specifier(argText(args, 0, QoString()).c_str(), true).isRunning());
      break;
    case kPump: result = RiRuru::Variant(VortelTalk::pump(3)); break;
    case kLoadAppScript: {
      QvScript::Engine* engine = QvScript::Engine::getCurrent();
      if (engine == nullptr) {
        result = RiRuru::Variant(false);
        break;
      }
      result = RiRuru::Variant(loadAppScript(args.get(0).toString(), engine));
      break;
    }
    case kGetSpecifier: code = getSpecifier(args, result); break;
    case kGetTargets: code = getTargets(args, result); break;
    case kGetDisplayName: code = getDisplayName(args, result); break;
    case kBringToFront: {
      QoString target = argText(args, 0, QoString());
      // Only a missing argument falls back to the main application's name; an empty string that
      // was passed is used as it is.
      if (!isGiven(args, 0)) target = VortelTalk::Specifier(mainSpecifier().c_str(), false).getName();
      VortelTalk::bringToFront(target.c_str(), context);
      break;
    }
    case kGetStatus:
      result = scriptText(VortelTalk::ping(argText(args, 0, mainSpecifier()).c_str(), "STATUS", 2));
      break;
    case kPing: {
      QoString target = argText(args, 0, own);
      // Falls back to the main specifier both when the own specifier is empty and when an empty
      // target was passed.
      if (target.isEmpty()) target = mainSpecifier();
      const QoString key = argText(args, 1, QoString("STATUS"));
      // Missing third argument means 2; any given value goes through toInt32.
      const int64_t seconds = isGiven(args, 2) ? args[2].toInt32() : 2;
      result = scriptText(VortelTalk::ping(target.c_str(), key.c_str(), seconds));
      break;
    }
    case kGetAppPath: {
      const VortelTalk::Specifier target(argText(args, 0, own).c_str(), true);
      // Both the target and the caller default to the own specifier.
      result = scriptText(target.getAppPath(argText(args, 1, own).c_str()));
      break;
    }
    case kGetPreferredApp: {
      const QoString sender = argText(args, 0, QoString());
      const QoString target = argText(args, 1, QoString());
      const QoString group = argText(args, 2, QoString());
      // All three arguments must be non-empty; otherwise the result is left untouched.
      if (sender.isEmpty() || target.isEmpty() || group.isEmpty()) break;
      const VortelTalk::Specifier resolved(sender.c_str(), true);
      result = scriptText(resolved.getPreferredApp(target.c_str(), group.c_str()));
      break;
    }
    case kGetInfo: {
      const QoString target = argText(args, 0, own);
      const QoString which = argText(args, 1, QoString("all"));
      if (target.isEmpty() || which.isEmpty()) break;
      result = scriptText(VortelTalk::ping(target.c_str(), "INFO", 10, which.c_str()));
      break;
    }
    case kSupportsQRTK:
      // Without a context or connector the result is left untouched; the same holds for the other
      // connector queries below.
      if (const ConnectorRef c = connector())
        result = RiRuru::Variant(c->supportsQRTK(argText(args, 0, QoString()).c_str()));
      break;
    case kGetVXMDictionaryType:
      if (const ConnectorRef c = connector())
        result = scriptText(c->vxmDictionary(argText(args, 0, QoString()).c_str()));
      break;
    case kIsInstalled:
      result = RiRuru::Variant(VortelTalk::Specifier(argText(args, 0, QoString()).c_str(), true).isInstalled());
      break;
    // A missing argument means true.
    case kUpdateConnectorCache: VortelTalk::updateConnectorCache(isGiven(args, 0) ? args[0].toBoolean() : true); break;
    case kGetGroupForSpecifier: {
      const ConnectorRef c = connector();
      // Exactly one argument is accepted; any other count leaves the result untouched.
      if (args.size() != 1 || c == nullptr) break;
      const VortelTalk::Specifier resolved(textOf(args[0]).c_str(), true);
      QoString groupVersion;
      QoString group = c->groupForSpecifier(resolved.c_str(), &groupVersion);
      // Joined only when both parts are non-empty: group "office" and version "2" give "office/2",
      // while an empty version gives just "office".
      if (!group.isEmpty() && !groupVersion.isEmpty()) group.append('/').append(groupVersion);
      result = scriptText(group);
      break;
    }
    case kGetSpecifierForGroup: {
      const ConnectorRef c = connector();
      if (args.size() != 3 || c == nullptr) break;
      result =
          scriptText(c->specifierForGroup(textOf(args[0]).c_str(), textOf(args[1]).c_str(), textOf(args[2]).c_str()));
      break;
    }
    default: return LiveObject::call(id, args, result);
  }
  return setError(code, id);
}

// ---- queries ----

int VortelTalkLiveObjectFactory::getTargets(const RiRuru::Array& args, RiRuru::Variant& result) {
  // Tells an absent or undefined argument apart from an explicit null, because the two select
  // different listings.
  enum class Given { Missing, Null, Value };
  const auto given = [&args](size_t i) {
    if (args.size() <= i || args[i].isUndefined()) return Given::Missing;
    return args[i].isNull() ? Given::Null : Given::Value;
  };
  const Given versionArg = given(0);
  const Given localeArg = given(1);
  const double v = versionArg == Given::Value ? args[0].toNumber() : 0;
  const QoString wantedLocale = localeArg == Given::Value ? textOf(args[1]).toLower() : QoString();

  // Highest version of each name (and locale, when locales are listed)
  // unless a version was asked for.
  const bool highest = versionArg != Given::Value && !(versionArg == Given::Missing && localeArg == Given::Missing);
  const bool withLocale = localeArg != Given::Missing;
  // Versions appear in the text unless both arguments are missing; locales appear whenever the
  // locale argument is present, even as null.
  const bool withVersion = !(versionArg == Given::Missing && localeArg == Given::Missing);

  struct Entry {
    std::string key;
    double version;
    std::string text;
  };
  std::vector<Entry> entries;
  const int count = VortelTalk::getAppCount();
  for (int i = 0; i < count; ++i) {
    const SpecifierParts parts = cutAtDashes(VortelTalk::getAppSpecifier(i));
    // Installed entries that are bare names, with neither version nor locale, are never listed.
    if (parts.version.isEmpty() && parts.locale.isEmpty()) continue;
    const double version = versionNumber(parts.version);
    // The wanted locale is lowercased, but the entry's locale is compared exactly as cut.
    if (localeArg == Given::Value && parts.locale != wantedLocale) continue;
    if (versionArg == Given::Value) {
      // 0 accepts every version; a positive number needs an exact match; a negative one accepts up
      // to its magnitude. Example: -3 keeps 2.5 and 3 and skips 3.1.
      if (v >= 0 ? (v != 0 && version != v) : version > -v) continue;
    }
    std::string text = parts.name.c_str();
    if (withVersion) text += std::string("-") + parts.version.c_str();
    if (withLocale && !parts.locale.isEmpty()) text += std::string("-") + parts.locale.c_str();
    std::string key = parts.name.c_str();
    // A null locale argument puts the locale into the key, so each name and locale pair keeps its
    // own highest version.
    if (localeArg == Given::Null) key += std::string("\n") + parts.locale.c_str();
    if (std::any_of(entries.begin(), entries.end(), [&text](const Entry& e) { return e.text == text; })) continue;
    if (highest) {
      const auto earlier =
          std::find_if(entries.begin(), entries.end(), [&key](const Entry& e) { return e.key == key; });
      if (earlier != entries.end()) {
        // An earlier entry whose version is 0, or is not lower, stays. A replacement is appended
        // at the end, so the list order follows the last replacement: "app-1" followed by "app-2"
        // leaves only "app-2".
        if (earlier->version == 0 || !(earlier->version < version)) continue;
        entries.erase(earlier);
      }
    }
    entries.push_back({key, version, text});
  }
  RiRuru::Array list;
  for (const Entry& e : entries) list.append(RiRuru::Variant(RiRuru::String::fromUtf8(e.text)));
  result = RiRuru::Variant(list);
  return RiRuru::kErrNone;
}

int VortelTalkLiveObjectFactory::getSpecifier(const RiRuru::Array& args, RiRuru::Variant& result) {
  // Null is the answer whenever no installed specifier matches.
  result = RiRuru::Variant::null();
  const VortelTalk::Specifier resolved(argText(args, 0, QoString()).c_str(), true);
  // A plain copy of the resolved text, so that version and locale can be changed without resolving
  // again.
  VortelTalk::Specifier wanted(resolved.c_str(), false);

  QoString version = resolved.getVersion();
  if (args.size() > 0 && args.get(1).isDefined() && args.get(1).toNumber() != 0) version = textOf(args.get(1));
  // A version that no installed entry matches leaves the result null.
  if (version != wanted.getVersion() && !wanted.selectVersion(version.c_str())) return RiRuru::kErrNone;

  QoString locale = args.get(2).isDefined() ? textOf(args.get(2)) : QoString();
  if (locale.isEmpty()) locale = resolved.getLocale();
  if (!locale.isEmpty() && locale != wanted.getLocale()) {
    wanted.setLocale(locale.c_str());
    // setLocale changes nothing when no installed entry has that locale; the read-back catches
    // this.
    if (wanted.getLocale() != locale) return RiRuru::kErrNone;
  }
  if (wanted.isInstalled()) {
    result = scriptText(wanted);
    return RiRuru::kErrNone;
  }
  // A locale that was asked for, or came from resolution, is not replaced; only a specifier with
  // no locale gets a retry in the user's locale.
  if (!wanted.getLocale().isEmpty()) return RiRuru::kErrNone;
  // Example: "app-2" is not installed, so "app-2-" followed by the user's locale is tried.
  wanted.setLocale(getUserLocale().c_str());
  if (wanted.isInstalled()) result = scriptText(wanted);
  return RiRuru::kErrNone;
}

int VortelTalkLiveObjectFactory::getDisplayName(const RiRuru::Array& args, RiRuru::Variant& result) {
  result = RiRuru::Variant::null();
  const SpecifierParts parts = cutAtDashes(textOf(args.get(0)));
  // An empty name, or the literal name "undefined", leaves the result null.
  if (parts.name.isEmpty() || parts.name == "undefined") return RiRuru::kErrNone;
  const QoString name = VortelTalk::getDisplayName(parts.name.c_str(), parts.version.c_str(), parts.locale.c_str());
  if (!name.isEmpty()) result = scriptText(name);
  return RiRuru::kErrNone;
}

}  // namespace QvObjects
