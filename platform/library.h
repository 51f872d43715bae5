// Libraries loaded at run time.
//
// The system names its run-time libraries the Windows way ("name.dll") and
// expects them beside the program. Here such a library is the file
// "libname.so" in the library folder, opened by its absolute path: the
// dynamic loader's search by bare name is never used, so nothing on the
// system's library path can stand in for it.
#pragma once

#include <string>
#include <string_view>

namespace platform::library {

// A loaded library; null when nothing is loaded.
using Handle = void*;

// The library folder: ZERIN_LIBRARY_DIR, default the folder of the running
// executable. Without a trailing "/".
std::string folder();

// The file that stands for a library name: "name.dll" (the extension in any
// letter case) and a bare "name" are both "libname.so". Empty when the name is
// not a plain file name (empty, ".", "..", or holding a path separator).
std::string fileName(std::string_view name);

// The absolute path of that file in the library folder; empty when the name
// is not a plain file name or the folder is not an absolute path.
std::string path(std::string_view name);

// Opens the library with all its symbols bound now. Null on failure; the
// reason is then in lastError(). Loading the same library again gives the
// same handle and must be matched by its own unload().
Handle load(std::string_view name);

// The address of an exported symbol; null when the handle is null or the
// library does not export it.
void* symbol(Handle library, const char* name);

// Drops one load of the library. True on success; a null handle is refused.
bool unload(Handle library);

// The handle of the running program itself (the module the system's code
// passes to libraries as its "instance"). Never unloaded.
Handle programHandle();

// Why the last load(), symbol() or unload() on this thread failed; empty
// after a success.
std::string lastError();

}  // namespace platform::library
