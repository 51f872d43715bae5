#include "mirla_test_support.h"

#include <QDeadlineTimer>

#include "platform/library.h"

namespace mirlatest {

int stepFrame(QtMirlaPlayer& player) {
  // The stand-in is already loaded by the player; this only looks it up.
  static platform::library::Handle library = platform::library::load("mirplay.dll");
  using StepFrame = int (*)(MirlaPlayerHandle*);
  static auto step = reinterpret_cast<StepFrame>(platform::library::symbol(library, "MirPlay_StepFrame"));
  return step ? step(player.handle()) : -1;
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
