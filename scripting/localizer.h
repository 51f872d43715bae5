// Localisers translate the "$$$/group/key=default" texts of scripts. They
// form a process-wide stack; the newest is asked first. A text that no
// localiser translates reads as its default (the part after the first "=";
// without one, the text stays as it is).
#pragma once

#include "scripting/riruru_string.h"

namespace RiRuru {

class Localizer {
 public:
  virtual ~Localizer();
  // Translates text in place; true when it was handled.
  virtual bool localize(String& text, const String& locale, const String& information) = 0;

  // The stack. A localiser pushed must be removed before it is destroyed
  // (the destructor removes it too).
  static void push(Localizer* localizer);
  static void remove(Localizer* localizer);
  static void clearStack();
  static size_t stackSize();

  // Runs text through the stack; without a translation a "$$$" text becomes
  // its default. True when a localiser translated it.
  static bool localizeText(String& text, const String& locale, const String& information);
};

}  // namespace RiRuru
