// The script engine: JavaScript on Qt's QJSEngine, with the live objects of
// live_object.h reachable from scripts.
//
// How scripts see live objects:
// - Members of the object's table are properties (read-only ones refuse a
//   write) and methods (called with exactly the arguments the script gave).
//   Hidden members (flag 0x80) work but are left out of enumeration. A name
//   the object does not know becomes a run-time member when a script writes
//   it; `delete` removes run-time members.
// - Registered classes are global names: `new Name(...)` runs the class
//   object's clone, then initialize with the arguments. An engine shows a
//   class object as one object: the global name, and `this` of every call
//   of a function stored on it.
// - A failing operation throws an Error whose `code` property is the result
//   code (19 bad argument, -28 out of memory, ...), except that reading a
//   property that has no value (code 2) gives undefined.
// - Every evaluation runs under a time limit (10000 ms unless set); a script
//   that passes it is interrupted, the evaluation fails with kErrTimeLimit,
//   and the engine stays usable.
// - `localize(text[, info])` runs a "$$$/group/key=default" text through
//   the localisers (localizer.h) with the engine's locale.
//
// An engine belongs to the thread that made it; getCurrent is per thread.
// QJSEngine needs a Qt application object: a program that has none when it
// makes its first engine gets a plain QCoreApplication, kept for the
// process. Script objects that scripts let go are released through Qt's
// deferred deletion, so on a thread without an event loop they are kept
// until the engine goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "scripting/live_object.h"
#include "scripting/riruru_base.h"
#include "scripting/variant.h"

namespace QvScript {

constexpr uint32_t kEngineTypeDefault = 0x10000;
constexpr uint32_t kInterfaceLive = RiRuru::fourCC("live");
// A script threw a value that carries no numeric `code`.
constexpr int kErrScript = 1;
// An evaluation passed its time limit and was interrupted.
constexpr int kErrTimeLimit = 27;
constexpr int kDefaultTimeLimitMs = 10000;

// An engine's error state: set by a failed evaluation or call.
struct ErrorState {
  bool set = false;
  int code = 0;  // the error's own code, 0 when it has none
  RiRuru::String message;
};

class LiveObjectAPI {
 public:
  virtual ~LiveObjectAPI() = default;
  // The engine's global scope as a live object: every name is a member, and
  // addComponent makes a component's members global names. Not a new
  // reference; it lives as long as the engine.
  virtual RiRuru::LiveObject* getGlobalObject() = 0;
};

class EngineImpl;

class Engine : public RiRuru::Broadcaster {
 public:
  // A new engine with one reference, owned by the calling thread.
  static Engine* createEngine(uint32_t type = kEngineTypeDefault);
  // The engine running a script on this thread (the innermost), or null.
  static Engine* getCurrent();
  // Takes the class's name out of every engine and drops the engines' hold
  // on live objects of that class (scripts that still have one get errors).
  static void invalidateClassAll(const RiRuru::String& className);

  void addRef();
  // The last release deletes the engine, which first sends 'DELE' to its
  // listeners.
  void release();

  // Runs script text. fileName names the file it came from (Callbacks);
  // timeLimitMs 0 takes the engine's limit. 0, or the error's code
  // (kErrScript when it has none).
  int evaluate(const RiRuru::String& script, RiRuru::Variant* result = nullptr,
               const RiRuru::String& fileName = RiRuru::String(), int timeLimitMs = 0);

  // kInterfaceLive gives the LiveObjectAPI; anything else null.
  void* getInterface(uint32_t id);
  LiveObjectAPI* getLiveObjectAPI();

  // A property of an object (a live object or one of this engine's script
  // objects): 0, or 2 when it is undefined.
  int getProperty(const RiRuru::Variant& object, const RiRuru::String& name, RiRuru::Variant& value);
  // Calls an object's method (a table method or a function stored on it).
  int callMethod(const RiRuru::Variant& object, const RiRuru::String& name, const RiRuru::Array& args,
                 RiRuru::Variant& result);

  ErrorState saveErrorState() const;
  void restoreErrorState(const ErrorState& state);
  void clearError();
  bool hasError() const;
  int getErrorCode() const;
  RiRuru::String getErrorMessage() const;

  // Runs the script collector now. Live objects that no script holds any
  // more are released when the thread's event loop next runs (their handles
  // are deleted later, as Qt deletes objects the collector frees).
  void collectGarbage();

  void setTimeLimit(int milliseconds);
  int getTimeLimit() const;
  void setLocale(const RiRuru::String& locale);
  RiRuru::String getLocale() const;

  uint64_t getSerial() const;
  EngineImpl* impl() const { return impl_.get(); }

 private:
  explicit Engine(uint32_t type);
  ~Engine() override;

  std::atomic<int> refs_{1};
  std::unique_ptr<EngineImpl> impl_;
};

// Start and end of the engine library; after RiRuru::InitTerm::init, exit
// before RiRuru::InitTerm::exit.
struct InitTerm {
  static int init();
  static int exit();
};

}  // namespace QvScript
