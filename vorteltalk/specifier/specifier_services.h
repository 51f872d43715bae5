// What a specifier asks of the library's layers above it: the installed
// applications (connectors), the process's own name and serial numbers
// (context), writing a probe (transport) and asking a running application's
// background thread (endpoint, utils). Each layer installs its part when the
// program holds it; a part not installed answers as if there were nothing
// there: no registry, no context, no stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// The installed-applications registry as a specifier sees it; the current
// connector stays alive while one of these is held.
class InstalledApps {
 public:
  virtual ~InstalledApps() = default;
  virtual std::vector<QoString> specifiersNamed(const QoString& name) = 0;
  virtual QoString groupForSpecifier(const char* specifier, QoString* groupVersion) = 0;
  virtual QoString resolveGroupRequest(const char* requester, const char* target, const char* group) = 0;
  virtual uint32_t processId(const char* specifier) = 0;
  virtual QoString path(const char* specifier, const char* caller) = 0;
  virtual int count() = 0;
  virtual QoString specifierAt(int index) = 0;
  virtual bool addApp(const char* specifier, const char* path, int first, int second, bool flag) = 0;
  virtual bool removeApp(const char* specifier, const char* second) = 0;
};

struct SpecifierServices {
  // The current registry, or null when there is none.
  std::unique_ptr<InstalledApps> (*installedApps)() = nullptr;
  // The current context's name; false when there is no context.
  bool (*ownName)(QoString& name) = nullptr;
  // The name and a fresh serial number a probe is sent with; false when
  // there is no context or the library is still being set up.
  bool (*probeSender)(QoString& name, uint32_t& serial) = nullptr;
  // Writes a probe message of the kind to the target (see Specifier::probe).
  bool (*probe)(const char* ownName, const char* target, const char* kind, uint32_t serial) = nullptr;
  // Asks the target's background thread for a key (VortelTalk::ping).
  QoString (*ping)(const char* target, const char* key, int64_t seconds) = nullptr;
  // True when the target's background thread answers its status as busy.
  bool (*isBusy)(const char* target) = nullptr;
};

// The process-wide set. The layers fill their entries while the program
// starts (static initialisation) and nothing changes them afterwards.
SpecifierServices& specifierServices();

}  // namespace QvObjects
