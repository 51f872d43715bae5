// What the installed-application registry needs from the system: starting an
// application, the developer override files beside it, bringing its window
// to the front, and the settings that decide what it trusts. Tests replace
// the whole set with their own.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qostring.h"

namespace QvObjects {

class ConnectorSystem {
 public:
  virtual ~ConnectorSystem() = default;

  // Starts the application at path with the arguments (a command line, null
  // for none). A path beginning with "https://" goes to the web-address
  // opener with "?sender=" and the main endpoint's specifier appended and
  // gives no process id. Otherwise the program starts in the folder of its
  // path with the arguments split by the Windows rules, never through a
  // shell. processId is 0 unless a process started.
  virtual bool launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId);
  virtual bool fileExists(const char* path);
  // The file a shortcut leads to; the input itself when it leads nowhere.
  // Here a shortcut is a symbolic link.
  virtual QoString resolveShortcut(const char* path);
  // Brings the window of that class to the front; nothing without a window
  // layer.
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
