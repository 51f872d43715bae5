// The library's process-wide operations that start and end it, launch, pump
// and work on the connector; those that need only the context live with it
// (endpoint/context_entry_points.cpp).
#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/never_destroyed.h"
#include "platform/paths.h"
#include "vorteltalk/connectors/connector_choice.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/endpoint/endpoint_services.h"
#include "vorteltalk/endpoint/private_data.h"
#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/command_line.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/utils/vt_utils.h"

namespace QvObjects {
namespace {

using VortelTalkData::CoreRef;

// A target longer than 256 characters makes launch return false before any lookup is done.
constexpr int kMaxTargetLength = 256;
// A parameter text longer than 65536 characters is refused in the same way.
constexpr int kMaxParamsLength = 65536;
// pump refreshes the connector's application list at most once per 60 seconds of the clock that
// getTimeSeconds reads.
constexpr int64_t kRefreshSeconds = 60;
// A launch's command line stays in the thread's key store for 300 seconds, after which the key's
// timeout lets it expire if the started program never asked for it.
constexpr int64_t kLaunchParamsSeconds = 300;

std::mutex& initMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

// Guarded by initMutex.
int initCount = 0;
// Whether the platform ids, ping stream, connector and message globals have been set up; term
// clears it so that the next init redoes them.
bool startStepsDone = false;

// Seconds of the last connector refresh made by pump, shared by all contexts; the starting 0 makes
// the first pump refresh.
std::atomic<int64_t> lastRefresh{0};

// A null context falls back to the calling thread's current one, which may itself be null.
VortelTalkContext* contextOrCurrent(VortelTalkContext* context) {
  return context != nullptr ? context : VortelTalkContext::get();
}

// What an instance part may hold, so that it stays one argument.
bool isInstanceText(const QoString& instance) {
  // Only lowercase letters, digits, '.' and '_' pass, so "a1.b_2" is accepted and "A b" is not; an
  // empty instance passes because the loop never runs.
  for (const char* p = instance.c_str(); *p != '\0'; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!std::islower(c) && !std::isdigit(c) && c != '.' && c != '_') return false;
  }
  return true;
}

// The caller's "-noparam" (or "-noparams") as an argument of its own.
bool asksForNoParameters(const std::vector<std::string>& params) {
  // The match is exact, so "-NOPARAM" or "-noparam=1" does not count.
  for (const std::string& param : params) {
    if (param == "-noparam" || param == "-noparams") return true;
  }
  return false;
}

// The one product whose applications always start without a command line;
// none unless set.
bool startsWithoutCommandLine(const QoString& specifier) {
  // The setting defaults to empty, and an empty setting matches no specifier.
  const std::string product = platform::paths::setting("ZERIN_VT_NO_COMMAND_LINE_SPECIFIER", "");
  return !product.empty() && specifier == product.c_str();
}

}  // namespace

void installLibraryHooks() {
  // Once: the hooks are read without a lock, so they are written before any
  // thread of the library runs and never again.
  static std::once_flag installed;
  std::call_once(installed, [] {
    installTransportHooks();
    installEndpointHooks();
    installConnectorHooks();
    VortelTalkUtils::installUtilsHooks();
    // Pointing the endpoint layer's launch and pump entries at VortelTalk's own lets the lower
    // layers call them through the table without depending on this layer.
    EndpointServices& endpoints = endpointServices();
    endpoints.launch = &VortelTalk::launch;
    endpoints.pump = &VortelTalk::pump;
  });
}

// Only the counters are reset; any context, connector or stream still in place is left as it is,
// and the zeroed lastRefresh makes the next pump refresh.
void resetEntryPointState() {
  std::lock_guard<std::mutex> guard(initMutex());
  initCount = 0;
  startStepsDone = false;
  lastRefresh = 0;
}

int initialisationCount() {
  std::lock_guard<std::mutex> guard(initMutex());
  return initCount;
}

// The start steps run once until the library ends: a second init must not
// replace the process-wide stream under other threads' feet.
bool VortelTalk::init(const char* ownSpecifier, bool synchronous) {
  // The hooks come first because the start steps need them: the message globals read their verify
  // and sign switches through a hook when they are created.
  installLibraryHooks();
  {
    std::lock_guard<std::mutex> guard(initMutex());
    if (!startStepsDone) {
      // The start steps run in this order, all under the lock, so a concurrent init waits rather
      // than seeing half a setup.
      initPlatformIds();
      openPingStream(ownSpecifier);
      initConnector(ownSpecifier);
      VortelTalkData::MessageGlobals::get();
      startStepsDone = true;
    }
    // The count goes up even when the call returns false below because this thread already has a
    // context.
    ++initCount;
  }
  if (VortelTalkContext::get() != nullptr) return false;
  // The synchronous form runs setup now; otherwise only the start of setup is reported.
  return synchronous ? runSetupSync(ownSpecifier) : startSetupAsync(ownSpecifier);
}

bool VortelTalk::term() {
  if (VortelTalkContext::get() == nullptr) return false;
  // The current context is cleared first; if one is still current afterwards, the process-wide
  // parts are left alone and false is returned.
  setCurrentContext(nullptr);
  if (VortelTalkContext::get() != nullptr) return false;
  {
    std::lock_guard<std::mutex> guard(initMutex());
    // The count never goes below zero, while the start steps are marked undone even when other
    // starts are still counted.
    if (initCount > 0) --initCount;
    startStepsDone = false;
  }
  // After this the globals are gone, so verification and signing report on until the next init
  // creates them again.
  VortelTalkData::MessageGlobals::release();
  termConnector();
  deleteProcessStream();
  shutdownPlatform();
  return true;
}

// On a refused argument, an endpoint of this context already using the target, a missing
// application path or an unusable instance, the result is false; a target that is already running
// gives true without starting anything.
bool VortelTalk::launch(const char* target, const char* params, bool background, VortelTalkContext* context) {
  if (target == nullptr || params == nullptr) return false;
  if (std::strlen(target) > static_cast<size_t>(kMaxTargetLength)) return false;
  if (std::strlen(params) > static_cast<size_t>(kMaxParamsLength)) return false;
  VortelTalkContext* c = contextOrCurrent(context);
  if (c == nullptr || c->getMain() == nullptr) return false;
  Specifier specifier(target, true);
  if (specifier.isEmpty()) return false;
  if (c->findEndpoint(specifier.c_str()) != nullptr) return false;
  // The group is dropped before the running check and the path lookup, so the target is looked up
  // without it.
  if (!specifier.getGroup().isEmpty()) specifier.setGroup("");
  if (specifier.isRunning()) return true;
  const QoString own = c->getName();
  QoString path = specifier.getAppPath(own.c_str());
  // When no path is known for the target with its instance, the path of the same specifier without
  // an instance is tried.
  if (path.isEmpty()) {
    Specifier plain(specifier);
    plain.setInstance("");
    path = plain.getAppPath(own.c_str());
  }
  if (path.isEmpty()) return false;
  const QoString instance = specifier.getInstance();
  if (!isInstanceText(instance)) return false;

  // Built from whole arguments: whatever the caller's parameters hold, each
  // of them reaches the started program as one argument, after ours.
  const std::vector<std::string> extra = splitCommandLineArguments(params);
  // For instance "2" and parameters splitting into "-x" and "y", the line becomes -specifier S
  // -nostartupscreen -instance 2 -x y.
  QoString commandLine;
  appendCommandLineArgument(commandLine, "-specifier");
  appendCommandLineArgument(commandLine, specifier.c_str());
  appendCommandLineArgument(commandLine, "-nostartupscreen");
  if (!instance.isEmpty()) {
    appendCommandLineArgument(commandLine, "-instance");
    appendCommandLineArgument(commandLine, instance.c_str());
  }
  for (const std::string& param : extra) appendCommandLineArgument(commandLine, param.c_str());

  // The key is "LAUNCHPARAMS:" followed by the specifier without its instance, so the started
  // program can ask the thread for its parameters under that key.
  Specifier keyTarget(specifier);
  keyTarget.setInstance("");
  QoString key("LAUNCHPARAMS:");
  key.append(keyTarget);
  VortelTalkThread* thread = currentThreadObject();
  if (thread != nullptr) {
    thread->setPingData(key.c_str(), commandLine.c_str());
    thread->setPingTimeout(key.c_str(), kLaunchParamsSeconds);
  }
  // This comes after the key is stored, so the store keeps the full command line even when the
  // program itself is started without one.
  if (asksForNoParameters(extra) || startsWithoutCommandLine(specifier)) commandLine = "";

  ConnectorRef connector = getConnector();
  const bool started =
      connector != nullptr && connector->launch(specifier.c_str(), commandLine.c_str(), !background, c);
  // An empty value removes the key, so a failed launch leaves nothing behind for a prober to find.
  if (!started && thread != nullptr) thread->setPingData(key.c_str(), "");
  return started;
}

bool VortelTalk::pump(int flags, VortelTalkContext* context) {
  // Without an explicit context, pump does nothing while setup is still running.
  if (context == nullptr && isSetupRunning()) return false;
  VortelTalkContext* c = contextOrCurrent(context);
  if (c == nullptr) return false;
  const int64_t now = getTimeSeconds();
  // With kRefreshSeconds of 60, a pump at second 1000 after a refresh at 950 skips the refresh,
  // and one at 1010 refreshes.
  if (now >= lastRefresh.load() + kRefreshSeconds) {
    ConnectorRef connector = getConnector();
    if (connector != nullptr) connector->refresh(false);
    lastRefresh = now;
  }
  VortelTalkThread* thread = c->getThread();
  // The STATUS values "PUMPING" and "IDLE" around the loop are what the thread's busy estimate
  // measures.
  if (thread != nullptr) thread->setPingData("STATUS", "PUMPING");
  bool result = false;
  // The cores are visited by index until retainCoreAt returns null, and each CoreRef lets go of
  // its core at the end of the iteration.
  for (int i = 0;; ++i) {
    CoreRef core(c->retainCoreAt(i));
    if (!core) break;
    // Bit 1 of flags processes incoming messages and bit 2 sends queued ones, each capped per core
    // at kMaxMessagesPerPump; flags 3 does both, and the result is true when anything moved.
    if ((flags & 1) != 0) {
      for (int n = 0; n < kMaxMessagesPerPump && core->processIncoming(-1, true); ++n) result = true;
    }
    if ((flags & 2) != 0) {
      for (int n = 0; n < kMaxMessagesPerPump && core->sendQueued(); ++n) result = true;
    }
  }
  if (thread != nullptr) thread->setPingData("STATUS", "IDLE");
  return result;
}

bool VortelTalk::selectConnector(const char* name) {
  const QoString wanted(name != nullptr ? name : "");
  const ConnectorRef current = getConnector();
  if (current != nullptr) {
    // "refresh" and "removeAll" act on the existing connector only; "refresh" clears its cache.
    if (wanted == "refresh") {
      current->clearCache();
      return true;
    }
    if (wanted == "removeAll") return current->removeAll();
  }
  // A null, empty or "default" name selects the "PCD" kind, and asking for the kind already in
  // place returns true without making a new connector.
  const QoString kind = wanted.isEmpty() || wanted == "default" ? QoString("PCD") : wanted;
  if (current != nullptr && current->name() == kind) return true;
  const QoString own = getOwnSpecifier();
  VortelTalkConnector* made = VortelTalkUtils::createConnector(own.c_str(), kind.c_str());
  if (made == nullptr) return false;
  // Both switches are read from the new connector but applied to the message globals only once it
  // has been installed.
  const bool verify = made->messageAuthentication(own.c_str());
  const bool sign = made->messageDigest(own.c_str());
  if (!setConnector(made)) return false;
  VortelTalkData::MessageGlobals* globals = VortelTalkData::MessageGlobals::get();
  globals->setVerify(verify);
  globals->setSign(sign);
  return true;
}

bool VortelTalk::updateConnectorCache(bool probe) {
  // Without a connector the default one is selected first; if that fails, or the connector is not
  // valid, the result is false.
  if (getConnector() == nullptr) selectConnector("default");
  const ConnectorRef connector = getConnector();
  if (connector == nullptr || !connector->isValid()) return false;
  return connector->refresh(probe);
}

int VortelTalk::getAppCount() {
  ConnectorRef connector = getConnector();
  // Without a connector the count is 0 and, below, the specifier and display name are empty.
  return connector != nullptr ? connector->count() : 0;
}

QoString VortelTalk::getAppSpecifier(int index) {
  ConnectorRef connector = getConnector();
  return connector != nullptr ? connector->specifierAt(index) : QoString();
}

QoString VortelTalk::getDisplayName(const char* name, const char* version, const char* locale) {
  const ConnectorRef connector = getConnector();
  if (connector == nullptr) return QoString();
  return connector->displayName(name != nullptr ? name : "", version != nullptr ? version : "",
                                locale != nullptr ? locale : "");
}

void VortelTalk::bringToFront(const char* specifier, VortelTalkContext* context) {
  VortelTalkContext* c = contextOrCurrent(context);
  const ConnectorRef connector = getConnector();
  // Nothing happens when there is no context, no connector or no specifier.
  if (c == nullptr || connector == nullptr || specifier == nullptr) return;
  connector->bringToFront(specifier, c);
}

}  // namespace QvObjects
