#include "scripting/localizer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/never_destroyed.h"

namespace RiRuru {
namespace {

// Both live to the end of the process, so localisers destroyed during exit
// still find them.
std::recursive_mutex& stackMutex() {
  static platform::NeverDestroyed<std::recursive_mutex> mutex;
  return *mutex;
}

std::vector<Localizer*>& stack() {
  static platform::NeverDestroyed<std::vector<Localizer*>> localizers;
  return *localizers;
}

}  // namespace

Localizer::~Localizer() { remove(this); }

void Localizer::push(Localizer* localizer) {
  if (!localizer) return;
  std::lock_guard guard(stackMutex());
  stack().push_back(localizer);
}

void Localizer::remove(Localizer* localizer) {
  std::lock_guard guard(stackMutex());
  std::erase(stack(), localizer);
}

void Localizer::clearStack() {
  std::lock_guard guard(stackMutex());
  stack().clear();
}

size_t Localizer::stackSize() {
  std::lock_guard guard(stackMutex());
  return stack().size();
}

bool Localizer::localizeText(String& text, const String& locale, const String& information) {
  {
    // Held while a localiser runs, so none is removed and destroyed under it.
    std::lock_guard guard(stackMutex());
    const std::vector<Localizer*> snapshot = stack();
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
      String attempt = text;
      if ((*it)->localize(attempt, locale, information) && !(attempt == text)) {
        text = attempt;
        return true;
      }
    }
  }
  if (text.startsWith(u"$$$")) {
    const size_t equals = text.find(u'=');
    if (equals != String::npos) text = text.mid(equals + 1);
  }
  return false;
}

}  // namespace RiRuru
