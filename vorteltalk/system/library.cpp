/*
 * Thin wrappers over the platform library loader; only loadLibrary checks its argument, turning a
 * null file name into null.
 */
#include "vorteltalk/system/library.h"

#include "platform/library.h"

namespace QvObjects {

void* loadLibrary(const char* fileName) {
  if (fileName == nullptr) return nullptr;
  return platform::library::load(fileName);
}

void* getLibraryEntry(void* library, const char* name) { return platform::library::symbol(library, name); }

bool freeLibrary(void* library) { return platform::library::unload(library); }

}  // namespace QvObjects
