/*
 * Loads the SWF player library once per process and connects each VRKMirlaPlayerInstance to it.
 * The library receives a table of host callbacks; each is a free function that finds the instance
 * through the handle record the player passes back and forwards to that instance's virtual
 * override. In return the library fills a table of player entries, which every instance copies and
 * calls through its own handle record. An instance must go through initialize before its player
 * wrappers do anything; until then they return 2 or do nothing.
 */
#include "shared/mirla/vrk_mirla_player_instance.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/library.h"

namespace {

// Shared by all instances: the loaded module, a latch for a failed load, and the two tables given
// to and filled by the library's initialise export.
struct LoaderState {
  platform::library::Handle module = nullptr;
  bool failed = false;
  MirlaHostCallbacks hostCallbacks{};
  MirlaPlayerEntries entries{};
};

// A function-local static, built on first use and kept for the life of the process, so the tables
// whose addresses the library receives stay in place.
LoaderState& loader() {
  static LoaderState state;
  return state;
}

// The instance behind a handle record, or null with the bad-handle result.
VRKMirlaPlayerInstance* instanceOf(MirlaPlayerHandle* handle, int* bad) {
  // A null record and a record without an instance give different result codes.
  if (handle == nullptr) {
    *bad = MIRLA_NO_HANDLE;
    return nullptr;
  }
  if (handle->instance == nullptr) {
    *bad = MIRLA_NO_INSTANCE;
    return nullptr;
  }
  return static_cast<VRKMirlaPlayerInstance*>(handle->instance);
}

// Memory the player allocates goes through the C heap; hostFree always reports 0.
void* hostMalloc(size_t size) { return std::malloc(size); }

int hostFree(void* block) {
  std::free(block);
  return 0;
}

// Each trampoline forwards to the instance's override and returns its result, or the bad-handle
// code when instanceOf fails.
int hostGetSize(MirlaPlayerHandle* handle, int* width, int* height) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->getSize(width, height) : bad;
}

int hostBlitRect(MirlaPlayerHandle* handle, int x, int y, int width, int height) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->blitRect(x, y, width, height) : bad;
}

int hostRepaintRect(MirlaPlayerHandle* handle, int top, int left, int bottom, int right) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->repaintRect(top, left, bottom, right) : bad;
}

int hostSetBackgroundColor(MirlaPlayerHandle* handle, int red, int green, int blue) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->setBackgroundColor(red, green, blue) : bad;
}

int hostRequestSize(MirlaPlayerHandle* handle, int width, int height) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->requestSize(width, height) : bad;
}

int hostSetCursor(MirlaPlayerHandle* handle, int cursorId) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->setCursor(cursorId) : bad;
}

// Pointer-sized results carry no error code, so a bad handle gives 0.
intptr_t hostNativeWindow(MirlaPlayerHandle* handle) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->nativeWindow() : 0;
}

intptr_t hostBitmapHandle(MirlaPlayerHandle* handle) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->bitmapHandle() : 0;
}

int hostTrace(MirlaPlayerHandle* handle, const char* text) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  if (instance == nullptr) return bad;
  // The override's result is dropped; a valid handle always reports 0.
  instance->trace(text);
  return 0;
}

int hostNotifyPair(MirlaPlayerHandle* handle, int first, int second) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  if (instance == nullptr) return bad;
  // As with trace, the override's result is dropped and 0 is reported.
  instance->notifyPair(first, second);
  return 0;
}

bool hostQueryFlag(MirlaPlayerHandle* handle) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  return instance ? instance->queryFlag() : false;
}

// Reports only whether the handle is valid; it fills all seven idle slots, 13 to 19.
int hostIdle(MirlaPlayerHandle* handle) {
  int bad = 0;
  return instanceOf(handle, &bad) ? 0 : bad;
}

void hostTraceWithValue(MirlaPlayerHandle* handle, const char* text, int value) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  if (instance != nullptr) instance->traceWithValue(text, value);
}

void hostIdle21() {}

int hostCallAppFunction(MirlaPlayerHandle* handle, const char* xml, char** reply) {
  int bad = 0;
  VRKMirlaPlayerInstance* instance = instanceOf(handle, &bad);
  if (instance == nullptr) return bad;
  // The override writes the reply; its return value is not passed on.
  instance->CallAppFunction(xml, reply);
  return 0;
}

int hostQueryWord(MirlaPlayerHandle* handle, int* out) {
  int bad = 0;
  if (instanceOf(handle, &bad) == nullptr) return bad;
  // A valid handle always yields 0 in out, when out is given.
  if (out != nullptr) *out = 0;
  return 0;
}

}  // namespace

// Every entry starts null, so the wrappers below return 2 until loadPlayerLibrary copies the
// library's table in.
VRKMirlaPlayerInstance::VRKMirlaPlayerInstance() { std::memset(&entries_, 0, sizeof entries_); }

// Releases the player record, if any, before the object goes.
VRKMirlaPlayerInstance::~VRKMirlaPlayerInstance() { releasePlayer(); }

// Fills the table only with the free trampolines above and uses no member of this instance; a null
// table is ignored and the last three slots stay null.
void VRKMirlaPlayerInstance::fillHostCallbacks(MirlaHostCallbacks* table) {
  if (table == nullptr) return;
  table->hostMalloc = hostMalloc;
  table->hostFree = hostFree;
  table->getSize = hostGetSize;
  table->blitRect = hostBlitRect;
  table->repaintRect = hostRepaintRect;
  table->setBackgroundColor = hostSetBackgroundColor;
  table->requestSize = hostRequestSize;
  table->setCursor = hostSetCursor;
  table->nativeWindow = hostNativeWindow;
  table->bitmapHandle = hostBitmapHandle;
  table->trace = hostTrace;
  table->notifyPair = hostNotifyPair;
  table->queryFlag = hostQueryFlag;
  table->idle13 = hostIdle;
  table->idle14 = hostIdle;
  table->idle15 = hostIdle;
  table->idle16 = hostIdle;
  table->idle17 = hostIdle;
  table->idle18 = hostIdle;
  table->idle19 = hostIdle;
  table->traceWithValue = hostTraceWithValue;
  table->idle21 = hostIdle21;
  table->callAppFunction = hostCallAppFunction;
  table->queryWord = hostQueryWord;
  table->unused24 = nullptr;
  table->unused25 = nullptr;
  table->unused26 = nullptr;
}

bool VRKMirlaPlayerInstance::initialize(void* moduleInstance) { return loadPlayerLibrary(this, moduleInstance); }

int VRKMirlaPlayerInstance::loadMovie(int layer, const char* utf8Url, bool flag) {
  // 2 means no player: either no handle yet or the library gave no such entry; the other wrappers
  // below use the same rule.
  if (handle_ == nullptr || entries_.loadMovie == nullptr) return 2;
  return entries_.loadMovie(handle_, layer, utf8Url, flag);
}

void VRKMirlaPlayerInstance::dispatchEvent(const void* eventRecord) {
  if (handle_ == nullptr || entries_.dispatchEvent == nullptr) return;
  entries_.dispatchEvent(handle_, static_cast<const MirlaInputEvent*>(eventRecord));
}

void VRKMirlaPlayerInstance::reserved() {}

int VRKMirlaPlayerInstance::setPlayerOption(int option) {
  if (handle_ == nullptr || entries_.setOption == nullptr) return 2;
  return entries_.setOption(handle_, option);
}

int VRKMirlaPlayerInstance::playerFocusLost() {
  if (handle_ == nullptr || entries_.focusLost == nullptr) return 2;
  return entries_.focusLost(handle_);
}

int VRKMirlaPlayerInstance::playerSetSurface(const MirlaSurface* surface) {
  if (handle_ == nullptr || entries_.setSurface == nullptr) return 2;
  return entries_.setSurface(handle_, surface);
}

int VRKMirlaPlayerInstance::playerReleaseSurface() {
  if (handle_ == nullptr || entries_.releaseSurface == nullptr) return 2;
  return entries_.releaseSurface(handle_);
}

int VRKMirlaPlayerInstance::playerCallFunction(const char* xml, char** reply) {
  if (handle_ == nullptr || entries_.callFunction == nullptr) return 2;
  return entries_.callFunction(handle_, xml, reply);
}

// A second call finds handle_ null and returns at once.
void VRKMirlaPlayerInstance::releasePlayer() {
  if (handle_ == nullptr) return;
  MirlaPlayerHandle* handle = handle_;
  if (entries_.destroyInstance != nullptr) entries_.destroyInstance(handle);
  // The player promises not to touch the record after entry 3.
  handle_ = nullptr;
  delete handle;
}

bool loadPlayerLibrary(VRKMirlaPlayerInstance* instance, void* moduleInstance) {
  if (instance == nullptr) return false;
  LoaderState& state = loader();
  // A latched failure makes every later instance fail without retrying.
  if (state.failed) return false;
  if (state.module == nullptr) {
    platform::library::Handle module = platform::library::load("mirplay.dll");
    if (module == nullptr) {
      // Not remembered: the next instance tries again.
      qWarning("SWF player library not loaded: %s", platform::library::lastError().c_str());
      return false;
    }
    state.module = module;  // stays loaded until the process ends
    auto initializeLibrary =
        reinterpret_cast<MirlaInitializeFn>(platform::library::symbol(module, MIRLA_INITIALIZE_EXPORT));
    if (initializeLibrary == nullptr) {
      qWarning("SWF player library has no %s", MIRLA_INITIALIZE_EXPORT);
      state.failed = true;
      return false;
    }
    // Only the first successful load fills and passes the callback table; later instances skip
    // this whole block and reuse state.entries.
    instance->fillHostCallbacks(&state.hostCallbacks);
    if (initializeLibrary(&state.hostCallbacks, &state.entries) != 0) {
      // A failed library is not called again, its ready entry included.
      qWarning("SWF player library failed to initialise");
      state.failed = true;
      return false;
    }
    // ready is called once per process, after a successful initialise.
    if (state.entries.ready != nullptr) state.entries.ready();
  }

  instance->entries_ = state.entries;
  // Each instance gets its own record; the callbacks find this instance through its instance
  // field.
  auto* handle = new MirlaPlayerHandle{0, instance};
  // createInstance sees the record before handle_ is set, so the member wrappers still return 2
  // while it runs, but callbacks through the record already reach this instance.
  if (instance->entries_.createInstance != nullptr) instance->entries_.createInstance(handle);
  instance->handle_ = handle;
  if (instance->entries_.setModuleInstance != nullptr) {
    instance->entries_.setModuleInstance(handle, moduleInstance);
  }
  // The result is not checked; once the record exists the load counts as a success.
  instance->setPlayerOption(0);
  return true;
}
