// What a specifier asks of the library's layers above it: the installed
// applications (connectors), the process's own name and serial numbers
// (endpoint), writing a probe (transport) and asking a running application's
// background thread (endpoint, utils). Each of those layers fills its part
// from its installXxxHooks(), which the library's start calls; a part not
// filled answers as if there were nothing there: no registry, no context, no
// stream.
#pragma once

#include <atomic>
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
  virtual bool removeApp(const char* specifier, const char* displayName) = 0;
};

struct SpecifierServices {
  // The current registry, or null when there is none.
  std::atomic<std::unique_ptr<InstalledApps> (*)()> installedApps{nullptr};
  // The current context's name; false when there is no context.
  std::atomic<bool (*)(QoString& name)> ownName{nullptr};
  // The name and a fresh serial number a probe is sent with; false when
  // there is no context or the library is still being set up.
  std::atomic<bool (*)(QoString& name, uint32_t& serial)> probeSender{nullptr};
  // Writes a probe message of the kind to the target (see Specifier::probe).
  std::atomic<bool (*)(const char* ownName, const char* target, const char* kind, uint32_t serial)> probe{nullptr};
  // Asks the target's background thread for a key (VortelTalk::ping).
  std::atomic<QoString (*)(const char* target, const char* key, int64_t seconds)> ping{nullptr};
  // True when the target's background thread answers its status as busy.
  std::atomic<bool (*)(const char* target)> isBusy{nullptr};
};

// The process-wide set. The layers fill their entries once, when the library
// starts (or a program that uses the layers without starting it installs
// them), and nothing changes them afterwards.
SpecifierServices& specifierServices();

}  // namespace QvObjects
