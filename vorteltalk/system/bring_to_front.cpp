#include "vorteltalk/system/bring_to_front.h"

#include <atomic>
#include <string>

#include "platform/desktop.h"
#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

namespace {

// The first top-level window of the class comes up, restored when it was
// minimised. The desktop knows windows by class, not by process.
void bringDesktopWindowToFront(const char* windowClassName, uint32_t) {
  if (windowClassName == nullptr || *windowClassName == '\0') return;
  platform::desktop::enumWindows([windowClassName](const platform::desktop::Window& window) {
    const std::u16string name = window.className();
    if (QoString(name.c_str(), static_cast<int>(name.size())) != windowClassName) return true;
    platform::desktop::bringToFront(window);
    return false;
  });
}
constexpr BringToFrontHook kDefaultBringToFront = &bringDesktopWindowToFront;

std::atomic<BringToFrontHook> bringToFrontHook{kDefaultBringToFront};

}  // namespace

void setBringToFrontHook(BringToFrontHook hook) { bringToFrontHook = hook != nullptr ? hook : kDefaultBringToFront; }

void bringToFront(const char* windowClassName, uint32_t processId) {
  const bool noClass = windowClassName == nullptr || *windowClassName == '\0';
  if (noClass && processId == 0) return;
  BringToFrontHook hook = bringToFrontHook.load();
  if (hook != nullptr) hook(noClass ? "" : windowClassName, processId);
}

}  // namespace QvObjects
