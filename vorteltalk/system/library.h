// Run-time libraries loaded by their Windows name.
#pragma once

namespace QvObjects {

// Run-time libraries by their Windows name ("name.dll"), loaded by absolute
// path from the library folder. Null when it cannot be loaded.
void* loadLibrary(const char* fileName);
// The address of an entry point; null when missing.
void* getLibraryEntry(void* library, const char* name);
bool freeLibrary(void* library);

}  // namespace QvObjects
