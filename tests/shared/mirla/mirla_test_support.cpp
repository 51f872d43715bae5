#include "mirla_test_support.h"

#include <QDeadlineTimer>

#include "platform/library.h"

namespace mirlatest {

namespace {

// One of the stand-in's own exports. The stand-in is already loaded by a
// player; this only looks it up.
void* standInExport(const char* name) {
  static platform::library::Handle library = platform::library::load("mirplay.dll");
  return platform::library::symbol(library, name);
}

}  // namespace

int stepFrame(QtMirlaPlayer& player) {
  using StepFrame = int (*)(MirlaPlayerHandle*);
  static auto step = reinterpret_cast<StepFrame>(standInExport("MirPlay_StepFrame"));
  return step ? step(player.handle()) : -1;
}

int stepFrameInto(MirlaPlayerHandle* handle, const MirlaSurface* surface) {
  using StepFrameInto = int (*)(MirlaPlayerHandle*, const MirlaSurface*);
  static auto step = reinterpret_cast<StepFrameInto>(standInExport("MirPlay_StepFrameInto"));
  return step ? step(handle, surface) : -1;
}

bool waitFor(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(30000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

}  // namespace mirlatest
