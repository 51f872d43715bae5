// The library layer: the process-wide entry points that start and end the
// library (declared in VortelTalk), and its state for tools and tests.
#pragma once

namespace QvObjects {

// Installs the hooks through which the lower layers reach the ones above
// them (transport, endpoint, connectors, utils, then the library's own), once
// per process. VortelTalk::init calls it first; a program or test that uses
// the lower layers without starting the library (a context made by hand, a
// connector set directly) calls it itself before it does.
void installLibraryHooks();

// Forgets the start steps, the start count and the last connector refresh,
// as if the library had never started in this process.
void resetEntryPointState();
// How many times the library was started and not ended.
int initialisationCount();

}  // namespace QvObjects
