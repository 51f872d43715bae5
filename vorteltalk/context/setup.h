// Creating the process's messaging context once, from the own specifier.
#pragma once

namespace QvObjects {

// Runs the set-up on the calling thread; false when one has already run or
// the own specifier is not valid.
bool runSetupSync(const char* ownSpecifier);
// Starts the set-up; false when one has already run.
bool startSetupAsync(const char* ownSpecifier);
// True while a set-up runs on a thread of its own.
bool isSetupRunning();
// Waits for a running set-up to end. True.
bool waitForSetup();
// Forgets that a set-up ran, so the library can start again after its end.
void resetSetup();

}  // namespace QvObjects
