#include "vorteltalk/context/setup.h"

#include <atomic>

#include "vorteltalk/context/vorteltalkcontext.h"
#include "vorteltalk/specifier/specifier.h"

namespace QvObjects {
namespace {
std::atomic<bool> setupDone{false};
}

bool runSetupSync(const char* ownSpecifier) {
  if (setupDone.exchange(true)) return false;
  const VortelTalk::Specifier own(ownSpecifier, true);
  if (own.isEmpty()) return false;
  setCurrentContext(new VortelTalkContext(own.c_str()));
  return true;
}

// The set-up is quick without an installed-application list to load, so it
// runs at once here as well.
bool startSetupAsync(const char* ownSpecifier) { return runSetupSync(ownSpecifier); }

bool isSetupRunning() { return false; }

bool waitForSetup() { return true; }

void resetSetup() { setupDone = false; }

}  // namespace QvObjects
