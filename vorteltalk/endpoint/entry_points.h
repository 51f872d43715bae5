// Process-wide state of the library's entry points, for tools and tests.
#pragma once

namespace QvObjects {

// Forgets the start steps, the start count and the last connector refresh,
// as if the library had never started in this process.
void resetEntryPointState();
// How many times the library was started and not ended.
int initialisationCount();

}  // namespace QvObjects
