// The library's process-wide operations.
#include <atomic>
#include <cstring>

#include "vorteltalk/connectors/vorteltalkconnector.h"
#include "vorteltalk/context/setup.h"
#include "vorteltalk/context/vorteltalkcontext.h"
#include "vorteltalk/context/vorteltalkthread.h"
#include "vorteltalk/endpoint/privatedata.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/platform/interappstream.h"
#include "vorteltalk/platform/vtplatform.h"
#include "vorteltalk/specifier/specifier.h"

namespace QvObjects {
namespace {

using VortelTalkData::CoreRef;

// Upper bounds, in bytes as strlen counts them, on the target and params that launch accepts;
// longer input is refused.
constexpr int kMaxTargetLength = 256;
constexpr int kMaxParamsLength = 65536;
// Least number of seconds between two connector refreshes made by pump.
constexpr int64_t kRefreshSeconds = 60;
// How long the "LAUNCHPARAMS:" ping key stored by launch stays set.
constexpr int64_t kLaunchParamsSeconds = 300;

// Counts init calls; term lowers it but never below zero.
std::atomic<int> initCount{0};
// Zero at the start, so the first pump after start refreshes the connector.
std::atomic<int64_t> lastRefresh{0};

VortelTalkContext* contextOrCurrent(VortelTalkContext* context) {
  return context != nullptr ? context : VortelTalkContext::get();
}

}  // namespace

// The platform, ping stream, connector and message globals are set up, and the count raised, on
// every call; when a context already exists it returns false without running setup again.
bool VortelTalk::init(const char* ownSpecifier, bool synchronous) {
  initPlatformIds();
  openPingStream(ownSpecifier);
  initConnector(ownSpecifier);
  VortelTalkData::MessageGlobals::get();
  ++initCount;
  if (VortelTalkContext::get() != nullptr) return false;
  return synchronous ? runSetupSync(ownSpecifier) : startSetupAsync(ownSpecifier);
}

bool VortelTalk::term() {
  if (VortelTalkContext::get() == nullptr) return false;
  // If the context is still there after being cleared, nothing is torn down and false is returned.
  setCurrentContext(nullptr);
  if (VortelTalkContext::get() != nullptr) return false;
  if (initCount.load() > 0) --initCount;
  VortelTalkData::MessageGlobals::release();
  termConnector();
  deleteProcessStream();
  shutdownPlatform();
  return true;
}

VortelTalkContext* VortelTalk::currentContext() { return VortelTalkContext::get(); }

bool VortelTalk::setContext(VortelTalkContext* context) { return setCurrentContext(context); }

VortelTalk* VortelTalk::getMain(VortelTalkContext* context) {
  VortelTalkContext* c = contextOrCurrent(context);
  return c != nullptr ? c->getMain() : nullptr;
}

VortelTalk* VortelTalk::findEndpoint(const char* specifier, VortelTalkContext* context) {
  VortelTalkContext* c = contextOrCurrent(context);
  return c != nullptr ? c->findEndpoint(specifier) : nullptr;
}

bool VortelTalk::launch(const char* target, const char* params, bool background, VortelTalkContext* context) {
  if (target == nullptr || params == nullptr) return false;
  if (std::strlen(target) > static_cast<size_t>(kMaxTargetLength)) return false;
  if (std::strlen(params) > static_cast<size_t>(kMaxParamsLength)) return false;
  VortelTalkContext* c = contextOrCurrent(context);
  if (c == nullptr || c->getMain() == nullptr) return false;
  Specifier specifier(target, true);
  if (specifier.isEmpty()) return false;
  // An endpoint already present in this context means no launch (false); an application already
  // running counts as launched (true).
  if (c->findEndpoint(specifier.c_str()) != nullptr) return false;
  if (!specifier.getGroup().isEmpty()) specifier.setGroup("");
  if (specifier.isRunning()) return true;
  const QoString own = c->getName();
  QoString path = specifier.getAppPath(own.c_str());
  // With no path for the full specifier, the path is looked up again with the instance cleared.
  if (path.isEmpty()) {
    Specifier plain(specifier);
    plain.setInstance("");
    path = plain.getAppPath(own.c_str());
  }
  if (path.isEmpty()) return false;

  // E.g. params "-a" and instance "2" give "-specifier <specifier> -nostartupscreen -instance 2
  // -a".
  QoString commandLine("-specifier ");
  commandLine.append(specifier).append(" -nostartupscreen");
  const QoString instance = specifier.getInstance();
  if (!instance.isEmpty()) commandLine.append(" -instance ").append(instance);
  if (*params != '\0') commandLine.append(' ').append(params);

  // The key omits the instance, so the launched application finds its command line under
  // "LAUNCHPARAMS:" plus its instance-free specifier for up to 300 s.
  Specifier keyTarget(specifier);
  keyTarget.setInstance("");
  QoString key("LAUNCHPARAMS:");
  key.append(keyTarget);
  VortelTalkThread* thread = currentThreadObject();
  if (thread != nullptr) {
    thread->setPingData(key.c_str(), commandLine.c_str());
    thread->setPingTimeout(key.c_str(), kLaunchParamsSeconds);
  }
  // With "-noparam" anywhere in params, the stored command line stays but the connector is given
  // an empty one.
  if (std::strstr(params, "-noparam") != nullptr) commandLine = "";

  ConnectorRef connector = getConnector();
  // The connector takes a foreground flag, hence !background; a failed launch blanks the stored
  // key again.
  const bool started = connector != nullptr && connector->launch(specifier.c_str(), commandLine.c_str(), !background, c);
  if (!started && thread != nullptr) thread->setPingData(key.c_str(), "");
  return started;
}

bool VortelTalk::pump(int flags, VortelTalkContext* context) {
  // Pumping the current context is refused while setup runs; an explicitly given context is still
  // pumped.
  if (context == nullptr && isSetupRunning()) return false;
  VortelTalkContext* c = contextOrCurrent(context);
  if (c == nullptr) return false;
  const int64_t now = getTimeSeconds();
  // The refresh happens at most once per 60 s, e.g. a refresh at 100 lets the next one happen at
  // 160 or later.
  if (now >= lastRefresh.load() + kRefreshSeconds) {
    ConnectorRef connector = getConnector();
    if (connector != nullptr) connector->refresh(false);
    lastRefresh = now;
  }
  VortelTalkThread* thread = c->getThread();
  // STATUS reads "PUMPING" while the loop runs and "IDLE" afterwards, so a ping can see whether
  // the context is busy.
  if (thread != nullptr) thread->setPingData("STATUS", "PUMPING");
  bool result = false;
  for (int i = 0;; ++i) {
    CoreRef core(c->retainCoreAt(i));
    if (!core) break;
    // Bit 1 takes incoming messages and bit 2 sends queued ones, each capped at
    // kMaxMessagesPerPump per core; the result is true if any core handled at least one.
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

QoString VortelTalk::getLaunchParams() {
  VortelTalkThread* thread = currentThreadObject();
  if (thread == nullptr) return QoString();
  waitForSetup();
  return thread->getPingData("LAUNCHPARAMS");
}

QoString VortelTalk::ping(const char* target, const char* key, int64_t seconds, const char* body) {
  const Specifier specifier(target, true);
  VortelTalkThread* thread = currentThreadObject();
  if (thread == nullptr) return QoString();
  return thread->sendEchoRequest(specifier.c_str(), key, seconds, body);
}

QoString VortelTalk::getOwnSpecifier() {
  VortelTalkContext* c = VortelTalkContext::get();
  return c != nullptr ? c->getName() : QoString();
}

// Without a connector there are no applications: count 0 and an empty specifier.
int VortelTalk::getAppCount() {
  ConnectorRef connector = getConnector();
  return connector != nullptr ? connector->count() : 0;
}

QoString VortelTalk::getAppSpecifier(int index) {
  ConnectorRef connector = getConnector();
  return connector != nullptr ? connector->specifierAt(index) : QoString();
}

}  // namespace QvObjects
