// Bringing another application's windows to the front.
#pragma once

#include <cstdint>

namespace QvObjects {

// Brings an application's top-level windows to the front. By default the
// desktop layer does it where the build has one (the first window of the
// class comes up, restored when minimised); without a hook nothing happens.
using BringToFrontHook = void (*)(const char* windowClassName, uint32_t processId);
// Installs a hook; null puts the default back.
void setBringToFrontHook(BringToFrontHook hook);
// Nothing for an empty class name and no process id.
void bringToFront(const char* windowClassName, uint32_t processId = 0);

}  // namespace QvObjects
