/*
 * Keeps one launcher running per lock name. checkSingleInstance creates a lock named from the
 * short product version. When this process gets the lock, the lock moves into a file-scope pointer
 * and stays held until the process ends. When another holder has it, the top-level windows are
 * enumerated through activateWindowProc, and the first one whose title and class pass
 * windowMatches is brought forward. A lock that fails to set up sets a flag, which
 * singleInstanceGuardFailed reports afterwards.
 */
#include "launcher/app/single_instance.h"

#include <cstdio>
#include <memory>

#include "launcher/app/launcher_utils.h"
#include "launcher/texts/unicode.h"
#include "platform/desktop.h"
#include "platform/instance_lock.h"

namespace {

// Held from the first successful check until the process ends.
std::unique_ptr<platform::InstanceLock> singleInstanceMutex;

// The longest title or class name that takes part in the match.
constexpr size_t kMaxNameUnits = 299;

bool endsWith(const std::u16string& text, const std::u16string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string singleInstanceLockName() { return "tqllauncher-" + productVersionShort().toStdString(); }

bool windowMatches(const std::u16string& title, const std::u16string& className, const WindowMatch& match) {
  const std::u16string shownTitle = title.substr(0, kMaxNameUnits);
  const std::u16string shownClass = className.substr(0, kMaxNameUnits);
  // An empty caption passes every window; otherwise the truncated title must end with it. For
  // example, caption "(Editor)" passes "Quillory 7 (Editor)" but an empty title never passes.
  const bool titlePasses = match.caption.empty() || (!shownTitle.empty() && endsWith(shownTitle, match.caption));
  // The class, unlike the title, must be equal in full rather than end with the pattern.
  const bool classPasses = match.windowClass.empty() || (!shownClass.empty() && shownClass == match.windowClass);
  return titlePasses && classPasses;
}

bool activateWindowProc(const platform::desktop::Window& window, const WindowMatch* match) {
  if (!match) return false;
  // True keeps the enumeration going, so windows that do not match are skipped without any change
  // to them.
  if (!windowMatches(window.title(), window.className(), *match)) return true;
  const platform::desktop::Window popup = window.lastActivePopup();
  platform::desktop::bringToFront(window);
  // The popup is raised on its own only when it is a different window from the one just brought to
  // the front.
  if (!(popup == window)) popup.raise();
  return false;
}

namespace {
bool guardFailed = false;
}  // namespace

bool checkSingleInstance(const std::string& caption, const std::string& windowClass, bool activate) {
  const WindowMatch match{ToUtf16(caption), ToUtf16(windowClass)};

  // A fixed name: the caption changes with the locale and may hold
  // characters that no lock name can.
  auto lock = std::make_unique<platform::InstanceLock>(singleInstanceLockName());
  switch (lock->state()) {
    // Moving the lock into the file-scope pointer keeps it held after this call returns; false
    // lets the caller go on as the only launcher.
    case platform::InstanceLock::State::Held: singleInstanceMutex = std::move(lock); return false;
    case platform::InstanceLock::State::HeldElsewhere:
      if (activate) {
        platform::desktop::enumWindows(
            [&match](const platform::desktop::Window& window) { return activateWindowProc(window, &match); });
      }
      // True is returned whether or not any window matched, since the lock alone shows that
      // another launcher runs.
      return true;
    case platform::InstanceLock::State::Failed: break;
  }
  // Only the Failed state reaches this point; the flag lets the caller tell a broken guard apart
  // from a second launcher.
  guardFailed = true;
  std::fprintf(stderr, "tqllauncher: cannot make sure that only one launcher runs: %s\n", lock->failure().c_str());
  return true;
}

bool singleInstanceGuardFailed() { return guardFailed; }
