// What the installed-application registry needs from the system: starting an
// application, the developer override files beside it, bringing its window
// to the front, and the settings that decide what it trusts. Tests replace
// the whole set with their own.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

class ConnectorSystem {
 public:
  virtual ~ConnectorSystem() = default;

  // By default each of these is the platform layer's function of that name.
  virtual bool launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId);
  virtual bool fileExists(const char* path);
  // The file a shortcut leads to; the input itself when it leads nowhere.
  virtual QoString resolveShortcut(const char* path);
  // Brings the first window of that class to the front.
  virtual void bringToFront(const char* windowClassName);

  // ZERIN_DEVELOPER_APPS=1: a "DeveloperApp" shortcut beside an application
  // may replace what is started. Off by default.
  virtual bool developerOverridesAllowed();
  // ZERIN_TRUSTED_DOMAIN_SUFFIX: the domain an "https://" application address
  // must lie in, with its leading ".".
  virtual QoString trustedDomainSuffix();
};

// The process-wide set; never null.
ConnectorSystem& connectorSystem();
// Installs another set (not owned; null restores the system's own). For
// tests.
void setConnectorSystem(ConnectorSystem* system);

// The trusted suffix when no setting names one.
inline constexpr const char* kDefaultTrustedDomainSuffix = ".zerin.example";

}  // namespace QvObjects
