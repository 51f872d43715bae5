// What the registration of the script classes brings beside "VortelTalk".
#pragma once

#include <vector>

#include "scripting/live_object.h"
#include "scripting/localizer.h"

namespace QvObjects {

// A class registered together with "VortelTalk" and taken away with it.
struct ExtraScriptClass {
  const char16_t* name;
  // A new class object with one reference.
  RiRuru::LiveObject* (*make)();
};

// The classes registered after "VortelTalk", in order (unregistered in
// reverse); the place where the property proxy class joins.
const std::vector<ExtraScriptClass>& extraScriptClasses();

// The script-text localiser the class object keeps on the localiser stack;
// null while there is none.
RiRuru::Localizer* makeScriptLocalizer();

// Whether registerScriptClasses started the library (so that
// unregisterScriptClasses ends it).
bool scriptClassesStartedLibrary();

}  // namespace QvObjects
