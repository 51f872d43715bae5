/*
 * Loads run-time libraries with dlopen, using the absolute path that path() builds from folder()
 * and fileName(). Each call keeps its failure text in a per-thread string that lastError() returns
 * and that a success clears.
 */
#include "platform/library.h"

#include <dlfcn.h>

#include <cctype>

#include "platform/paths.h"

namespace platform::library {
namespace {

// Per thread, so one thread's failure never overwrites another thread's text.
thread_local std::string g_lastError;

void fail(std::string text) { g_lastError = std::move(text); }

std::string dlfcnError(const std::string& what) {
  // dlerror() is null when nothing was recorded; the message then holds only the prefix.
  const char* text = dlerror();
  std::string message = what + (text ? std::string(": ") + text : std::string());
  // A second call releases the per-thread record the C library keeps for the
  // message it just handed out; otherwise it lives until the thread ends.
  dlerror();
  return message;
}

bool endsWithDll(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  const char* dll = ".dll";
  for (size_t i = 0; i < 4; ++i) {
    // Compares each byte lower-cased, so "Zip.DLL" matches and its base is "Zip".
    if (std::tolower(static_cast<unsigned char>(tail[i])) != dll[i]) return false;
  }
  return true;
}

}  // namespace

std::string folder() {
  // Trailing slashes are dropped, but a lone "/" is kept.
  std::string dir = paths::setting("ZERIN_LIBRARY_DIR", paths::executableFolder());
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string fileName(std::string_view name) {
  std::string_view base = endsWithDll(name) ? name.substr(0, name.size() - 4) : name;
  if (base.empty() || base == "." || base == "..") return {};
  for (const char c : base) {
    if (c == '/' || c == '\\' || c == '\0') return {};
  }
  // For example, "zip.dll" and "zip" both give "libzip.so".
  return "lib" + std::string(base) + ".so";
}

std::string path(std::string_view name) {
  const std::string file = fileName(name);
  const std::string dir = folder();
  if (file.empty() || dir.empty() || dir.front() != '/') return {};
  // The root folder needs no extra separator, which avoids "//libzip.so".
  return dir == "/" ? "/" + file : dir + "/" + file;
}

Handle load(std::string_view name) {
  const std::string full = path(name);
  if (full.empty()) {
    fail("not a library name in an absolute library folder: " + std::string(name));
    return nullptr;
  }
  Handle library = dlopen(full.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fail(dlfcnError("cannot load " + full));
    return nullptr;
  }
  g_lastError.clear();
  return library;
}

void* symbol(Handle library, const char* name) {
  if (library == nullptr || name == nullptr) {
    fail("no library or no symbol name");
    return nullptr;
  }
  // Clears any stale record, so dlfcnError reports only this lookup's failure.
  dlerror();
  void* address = dlsym(library, name);
  if (address == nullptr) {
    fail(dlfcnError(std::string("no symbol ") + name));
    return nullptr;
  }
  g_lastError.clear();
  return address;
}

bool unload(Handle library) {
  if (library == nullptr) {
    fail("no library");
    return false;
  }
  if (dlclose(library) != 0) {
    fail(dlfcnError("cannot unload"));
    return false;
  }
  g_lastError.clear();
  return true;
}

Handle programHandle() {
  // Opened once, on the first call; the static initialisation is thread-safe.
  static Handle program = dlopen(nullptr, RTLD_NOW);
  return program;
}

std::string lastError() { return g_lastError; }

}  // namespace platform::library
