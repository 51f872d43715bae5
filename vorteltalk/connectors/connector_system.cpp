/*
 * Gives the connectors their system services through one replaceable set. By default it is a
 * never-destroyed object that forwards each call to the platform layer and reads two settings. A
 * test may install its own set instead; connectorSystem() returns that set while one is installed
 * and goes back to the default when null is installed.
 */
#include "vorteltalk/connectors/connector_system.h"

#include <atomic>
#include <string>

#include "platform/never_destroyed.h"
#include "platform/paths.h"
#include "vorteltalk/system/bring_to_front.h"
#include "vorteltalk/system/files.h"
#include "vorteltalk/system/launch.h"

namespace QvObjects {
namespace {

// Atomic so the set may be swapped while other threads look it up; null selects the built-in set.
std::atomic<ConnectorSystem*> installed{nullptr};

ConnectorSystem& systemOwn() {
  // Never destroyed: connectors may launch while the process exits.
  static platform::NeverDestroyed<ConnectorSystem> own;
  return *own;
}

}  // namespace

// The system's own set is the library's platform layer.
bool ConnectorSystem::launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId) {
  return QvObjects::launchApplication(path, arguments, background, processId);
}

bool ConnectorSystem::fileExists(const char* path) { return QvObjects::fileExists(path); }

QoString ConnectorSystem::resolveShortcut(const char* path) { return QvObjects::resolveShortcut(path); }

void ConnectorSystem::bringToFront(const char* windowClassName) { QvObjects::bringToFront(windowClassName); }

bool ConnectorSystem::developerOverridesAllowed() {
  // Only the exact text "1" enables overrides; "0" is passed as the fallback, and texts such as
  // "true" leave them off.
  return platform::paths::setting("ZERIN_DEVELOPER_APPS", "0") == "1";
}

QoString ConnectorSystem::trustedDomainSuffix() {
  std::string suffix = platform::paths::setting("ZERIN_TRUSTED_DOMAIN_SUFFIX", kDefaultTrustedDomainSuffix);
  // Without its dot the suffix would also match "evilzerin.example".
  if (suffix.front() != '.') suffix.insert(suffix.begin(), '.');
  // A setting of "zerin.example" comes out as ".zerin.example"; one that already starts with "."
  // is kept as it is.
  return QoString(suffix.c_str());
}

ConnectorSystem& connectorSystem() {
  ConnectorSystem* system = installed.load();
  return system != nullptr ? *system : systemOwn();
}

void setConnectorSystem(ConnectorSystem* system) { installed = system; }

}  // namespace QvObjects
