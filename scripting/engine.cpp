/*
 * Lets RiRuru live objects and Qt's QJSEngine use each other. Engine is the counted outer object
 * and owns an EngineImpl, which evaluates the bridge script; that script wraps each C++ object in
 * a proxy whose handler calls EngineServices, which passes the call to the object's LiveHandle.
 * toScript and fromScript convert values in both directions. Every entry from C++ goes through an
 * EntryScope, which keeps a per-thread stack of running engines, applies queued class
 * invalidations, syncs the registered classes and arms the time limit. A script throw comes back
 * as the bridge's THROWN marker, and settle turns it into an error code and message kept in
 * error_.
 */
#include "scripting/engine.h"

#include <QCoreApplication>
#include <cmath>

#include "platform/never_destroyed.h"
#include "scripting/engine_impl.h"
#include "scripting/file_spec.h"
#include "scripting/localizer.h"

namespace QvScript {
namespace {

// The engines running on this thread, innermost last. EntryScope pushes and pops them, so an
// engine entered from inside another engine's call stacks above it, and Engine::getCurrent reads
// the back.
thread_local std::vector<Engine*> runningEngines;

// Both live to the end of the process, so engines released during exit
// still find them.
std::mutex& enginesMutex() {
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

std::set<EngineImpl*>& engines() {
  static platform::NeverDestroyed<std::set<EngineImpl*>> all;
  return *all;
}

// Serials start at 1, so currentEngineSerial can return 0 to mean that no engine is running.
std::atomic<uint64_t> nextSerial{1};

// QJSEngine needs an application object; programs without one (tools,
// tests, services) get a plain one, made once and kept for the process.
void ensureApplication() {
  static std::once_flag once;
  std::call_once(once, [] {
    // An application object that already exists is used as it is, and none is made.
    if (QCoreApplication::instance()) return;
    // These are static because QCoreApplication keeps references to argc and argv, which must stay
    // valid for as long as the application lives.
    static int argc = 1;
    static char name[] = "scripting";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
  });
}

QString toQString(const RiRuru::String& s) {
  // A raw copy: fromUtf16 would read a leading U+FEFF or U+FFFE as a
  // byte-order mark.
  return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.length()));
}

// Copies exactly s.size() UTF-16 code units, so unpaired surrogates pass through unchanged, as
// they do in toQString.
RiRuru::String fromQString(const QString& s) {
  return RiRuru::String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// The bridge's script side. Live objects are proxies that share one
// handler per engine; the handler passes the C++ handle kept on the proxy's
// target to the engine's services, whose functions it takes once. Methods
// are functions made once per proxy and name, and the text function once
// per proxy, when first asked for, and kept on the target too. Evaluations
// and calls go through trampolines that report a throw as data, so a thrown
// value is told from a returned one.
const char kBridgeSource[] = R"JS(
(function (services, global) {
  var handleKey = Symbol('live object');
  var proxyKey = Symbol('proxy');
  var methodsKey = Symbol('methods');
  var textKey = Symbol('text');
  var METHOD = Object.freeze({});
  var ABSENT = Object.freeze({});
  var slice = Array.prototype.slice;
  var liveGet = services.get, liveSet = services.set, liveCall = services.call,
      liveConstruct = services.construct, liveHas = services.has, liveRemove = services.remove,
      liveKeys = services.keys, liveDescribe = services.describe, liveText = services.text,
      localizeText = services.localize;

  function method(t, key) {
    var methods = t[methodsKey];
    if (methods === undefined) {
      methods = Object.create(null);
      t[methodsKey] = methods;
    }
    var f = methods[key];
    if (f === undefined) {
      var h = t[handleKey];
      f = function () { return liveCall(h, key, slice.call(arguments)); };
      methods[key] = f;
    }
    return f;
  }
  function text(t) {
    var f = t[textKey];
    if (f === undefined) {
      var h = t[handleKey];
      f = function () { return liveText(h); };
      t[textKey] = f;
    }
    return f;
  }

  var handler = {
    get: function (t, key) {
      var h = t[handleKey];
      if (key === handleKey) return h;
      if (typeof key === 'symbol') return key === Symbol.toPrimitive ? text(t) : undefined;
      var v = liveGet(h, key);
      if (v === METHOD) return method(t, key);
      if (v === ABSENT) return (key === 'toString' || key === 'valueOf') ? text(t) : undefined;
      return v;
    },
    set: function (t, key, value) {
      if (typeof key === 'symbol') return false;
      liveSet(t[handleKey], key, value);
      return true;
    },
    has: function (t, key) { return typeof key !== 'symbol' && liveHas(t[handleKey], key); },
    deleteProperty: function (t, key) { return typeof key === 'symbol' || liveRemove(t[handleKey], key); },
    ownKeys: function (t) { return slice.call(liveKeys(t[handleKey])); },
    getOwnPropertyDescriptor: function (t, key) {
      if (typeof key === 'symbol') return undefined;
      // V4 only accepts a descriptor that the target itself has, so the
      // member is mirrored onto the target as an accessor first.
      var kind = liveDescribe(t[handleKey], key);
      if (kind === 0) {
        delete t[key];
        return undefined;
      }
      var proxy = t[proxyKey];
      Object.defineProperty(t, key, { get: function () { return proxy[key]; },
        set: function (v) { proxy[key] = v; }, enumerable: kind === 2, configurable: true });
      return Object.getOwnPropertyDescriptor(t, key);
    },
    defineProperty: function (t, key, desc) {
      if (typeof key === 'symbol' || !('value' in desc)) return false;
      liveSet(t[handleKey], key, desc.value);
      return true;
    },
    construct: function (t, args) { return liveConstruct(t[handleKey], args); },
    apply: function (t, self, args) { return liveConstruct(t[handleKey], args); }
  };

  function wrap(h, isClass) {
    var target = isClass ? (function () {}).bind(null) : {};
    target[handleKey] = h;
    var proxy = new Proxy(target, handler);
    target[proxyKey] = proxy;
    return proxy;
  }

  global.localize = function (text, info) {
    return localizeText(String(text), info === undefined ? '' : String(info));
  };

  // What a trampoline returns when the call threw: the thrown value is in
  // its `value` until the engine takes it.
  var THROWN = {};

  return {
    wrap: wrap,
    apply: function (f, self, args) {
      try { return f.apply(self, args); } catch (e) { THROWN.value = e; return THROWN; }
    },
    call0: function (f, self) {
      try { return f.call(self); } catch (e) { THROWN.value = e; return THROWN; }
    },
    call1: function (f, self, a) {
      try { return f.call(self, a); } catch (e) { THROWN.value = e; return THROWN; }
    },
    call2: function (f, self, a, b) {
      try { return f.call(self, a, b); } catch (e) { THROWN.value = e; return THROWN; }
    },
    unwrap: function (v) {
      try { var h = v[handleKey]; return h === undefined ? null : h; } catch (e) { return null; }
    },
    install: function (proxy, name, isMethod) {
      if (isMethod) {
        global[name] = function () { return proxy[name].apply(proxy, arguments); };
      } else {
        Object.defineProperty(global, name, { get: function () { return proxy[name]; },
          set: function (v) { proxy[name] = v; }, configurable: true, enumerable: true });
      }
    },
    METHOD: METHOD,
    ABSENT: ABSENT,
    THROWN: THROWN
  };
})
)JS";

// Script text runs through eval called indirectly, so that its declarations
// become globals. It stands alone and calls nothing from its catch: inside
// a closure with other functions that catch exceptions, or calling one from
// its catch, V4 no longer puts the declarations on the global object. A
// throw is reported as the bridge's THROWN, passed in.
const char kRunSource[] = R"JS(
(function (source, thrown) {
  try { return (0, eval)(source); } catch (e) { thrown.value = e; return thrown; }
})
)JS";

}  // namespace

// Makes the engine current on this thread, arms the time limit and, at the
// outermost level, brings the registered classes up to date.
class EntryScope {
 public:
  // The push comes first, so getCurrent already sees this engine while invalidations and class
  // syncing run. Only the outermost entry (depth_ going from 0 to 1) applies invalidations and
  // then syncs classes, so nested entries never change globals in the middle of a running script.
  // Invalidations go first, so a class dropped there is no longer counted as installed when
  // syncClasses compares.
  EntryScope(EngineImpl* engine, int limitMs) : engine_(engine) {
    runningEngines.push_back(engine->owner_);
    if (engine_->depth_++ == 0) {
      engine_->applyInvalidations();
      engine_->syncClasses();
    }
    // A limit of zero or less means the engine's own limit: with limitMs 0 and timeLimitMs_ 5000,
    // the watchdog is armed for 5000 ms.
    engine_->watchdog_.arm(limitMs > 0 ? limitMs : engine_->timeLimitMs_);
    // The limit in force is recorded so that a time-out message can name it. Nested entries
    // overwrite it, so callers read it right after entering.
    engine_->currentLimitMs_ = limitMs > 0 ? limitMs : engine_->timeLimitMs_;
  }
  // Disarms; true when the evaluation ran out of time.
  bool finish() {
    // Disarms once only. Later calls, including the one from the destructor, return the cached
    // answer, so a caller can check early and still close the scope safely.
    if (!finished_) {
      finished_ = true;
      timedOut_ = engine_->watchdog_.disarm();
    }
    return timedOut_;
  }
  // Undoes the constructor in reverse order: disarm, leave the depth, pop the running engine.
  ~EntryScope() {
    finish();
    --engine_->depth_;
    runningEngines.pop_back();
  }
  EntryScope(const EntryScope&) = delete;
  EntryScope& operator=(const EntryScope&) = delete;

 private:
  // Not owned; the engine must outlive the scope.
  EngineImpl* engine_;
  bool finished_ = false;
  bool timedOut_ = false;
};

// ---- script values ----

ScriptValueImpl::ScriptValueImpl(EngineImpl* engine, const QJSValue& value)
    : token_(engine->token_), thread_(std::this_thread::get_id()), value_(value) {
  // The kind is noted now, on the engine's thread, so text() can still name it ("[object
  // Function]", "[object Error]", "[object Object]") after the engine is gone. A callable Error
  // counts as Function.
  callable_ = value.isCallable();
  className_ = callable_         ? RiRuru::String(u"Function")
               : value.isError() ? RiRuru::String(u"Error")
                                 : RiRuru::String(u"Object");
}

// Null when called on any thread but the one that made the value, or once the engine has reset its
// token in its destructor. Only then can the QJSValue be touched.
EngineImpl* ScriptValueImpl::usableEngine() const {
  if (std::this_thread::get_id() != thread_) return nullptr;
  const std::shared_ptr<EngineToken> token = token_.lock();
  return token ? token->engine : nullptr;
}

// Checks only whether the engine still exists, not which thread is asking.
bool ScriptValueImpl::isAlive() const { return !token_.expired(); }

bool ScriptValueImpl::valueFor(EngineImpl* engine, QJSValue& value) const {
  // The null test matters: when the value is unusable and a null engine is passed, the equality
  // alone would pass.
  if (usableEngine() != engine || engine == nullptr) return false;
  value = value_;
  return true;
}

// Enters the engine because toString may run script getters. When the engine is unusable or the
// time limit runs out, it falls back to the noted class name.
RiRuru::String ScriptValueImpl::text() const {
  EngineImpl* engine = usableEngine();
  if (!engine) return u"[object " + className_ + u"]";
  EntryScope scope(engine, 0);
  const QString text = value_.toString();
  if (scope.finish()) return u"[object " + className_ + u"]";
  return fromQString(text);
}

// result is erased first, so any failure leaves it empty. Returns kErrNotFound for a value that is
// not callable or whose engine is unusable. The scope is entered before wrapping, because wrap
// itself calls into script. A null thisObject calls with undefined as this.
int ScriptValueImpl::callAsFunction(RiRuru::LiveObject* thisObject, const RiRuru::Array& args,
                                    RiRuru::Variant& result) {
  result.erase();
  EngineImpl* engine = usableEngine();
  if (!engine || !callable_) return RiRuru::kErrNotFound;
  EntryScope scope(engine, 0);
  const QJSValue self = thisObject ? engine->wrap(thisObject) : QJSValue();
  return engine->callFunction(value_, self, args, result);
}

// ---- the global object ----

GlobalObject::GlobalObject(EngineImpl* engine) : RiRuru::LiveObject(u"global"), engine_(engine) {}

// Gives an id, read-write, to any name. Whether a global of that name exists is only settled when
// get reads it.
int GlobalObject::getIDForName(const RiRuru::String& name, int32_t* id) {
  return createIDForName(name, RiRuru::kPropReadWrite, id);
}

// An undefined Variant as the object makes getProperty read from the script's global object.
int GlobalObject::get(int32_t id, RiRuru::Variant& result) {
  RiRuru::String name;
  if (!engine_ || getNameForID(id, name) != RiRuru::kErrNone) return RiRuru::kErrNotFound;
  return engine_->getProperty(RiRuru::Variant(), name, result);
}

// Off the engine's thread this returns kErrNotFound and nothing is set. The conversion runs inside
// a scope, because wrapping a live object calls bridge script.
int GlobalObject::put(int32_t id, const RiRuru::Variant& value) {
  RiRuru::String name;
  if (!engine_ || !engine_->onOwnThread() || getNameForID(id, name) != RiRuru::kErrNone) {
    return RiRuru::kErrNotFound;
  }
  EntryScope scope(engine_, 0);
  engine_->setGlobal(name, engine_->toScript(value));
  return RiRuru::kErrNone;
}

// Installs the component's members as script globals (see install). A null component, a missing
// engine or a foreign thread gives kErrBadArgument.
int GlobalObject::addComponent(RiRuru::LiveComponent* component) {
  if (!engine_ || !component || !engine_->onOwnThread()) return RiRuru::kErrBadArgument;
  return engine_->install(component);
}

}  // namespace QvScript

namespace QvScript {

// ---- the engine inside ----

EngineImpl::EngineImpl(Engine* owner, uint64_t serial)
    : owner_(owner),
      serial_(serial),
      thread_(std::this_thread::get_id()),
      token_(std::make_shared<EngineToken>(EngineToken{this})),
      js_(std::make_unique<QJSEngine>()),
      watchdog_([js = js_.get()](bool on) { js->setInterrupted(on); }) {
  // Gives scripts the console object.
  js_->installExtensions(QJSEngine::ConsoleExtension);
  // The services must exist before setUpBridge, which hands them to the bridge script.
  services_ = std::make_unique<EngineServices>(this);
  // The unique_ptr owns the services, so the script collector must never delete them.
  QJSEngine::setObjectOwnership(services_.get(), QJSEngine::CppOwnership);
  setUpBridge();
  global_ = new GlobalObject(this);
  // The engine is registered only once it is fully built, so invalidateClassAll never queues onto
  // a half-made engine.
  std::lock_guard guard(enginesMutex());
  engines().insert(this);
}

EngineImpl::~EngineImpl() {
  {
    // Leaves the registry first, so no other thread can queue an invalidation onto an engine that
    // is being torn down.
    std::lock_guard guard(enginesMutex());
    engines().erase(this);
  }
  // Expiring the token makes every ScriptValueImpl of this engine unusable from now on.
  token_.reset();
  // Objects go back to their owners while the script engine still stands;
  // handles the collector has let go but not yet deleted are deleted here.
  classProxies_.clear();
  // Live objects are released while the script engine still stands. The handles stay allocated
  // because script still owns them.
  for (LiveHandle* handle : allHandles()) handle->invalidate();
  global_->detach();
  global_->release();
  // Every QJSValue held here belongs to js_ and is dropped before the engine is reset.
  methodMarker_ = QJSValue();
  absentMarker_ = QJSValue();
  wrapFunction_ = runFunction_ = applyFunction_ = unwrapFunction_ = installFunction_ = globalObject_ = QJSValue();
  for (QJSValue& function : callFunctions_) function = QJSValue();
  thrownMarker_ = QJSValue();
  js_.reset();
  // Handles still listed after the engine is gone are deleted here. Each one unlinks itself
  // through forget, which is why the loop walks a snapshot.
  for (LiveHandle* handle : allHandles()) delete handle;
  // Reset last, because the script engine held the services as a QObject until it was reset.
  services_.reset();
}

// Evaluating the bridge source yields its factory function. Calling that with the services object
// and the global object returns the bridge, whose functions and markers are kept for every later
// call.
void EngineImpl::setUpBridge() {
  const QJSValue factory = js_->evaluate(QString::fromUtf8(kBridgeSource), QStringLiteral("bridge"));
  globalObject_ = js_->globalObject();
  const QJSValue bridge = factory.call({js_->newQObject(services_.get()), globalObject_});
  wrapFunction_ = bridge.property(QStringLiteral("wrap"));
  // Made by its own evaluate, outside the bridge closure, so that declarations in evaluated text
  // still become globals.
  runFunction_ = js_->evaluate(QString::fromUtf8(kRunSource), QStringLiteral("run"));
  applyFunction_ = bridge.property(QStringLiteral("apply"));
  // Fills callFunctions_[0..2] with the trampolines call0, call1 and call2. callFunction picks one
  // by argument count.
  for (int arity = 0; arity < 3; ++arity) callFunctions_[arity] = bridge.property(QStringLiteral("call%1").arg(arity));
  thrownMarker_ = bridge.property(QStringLiteral("THROWN"));
  unwrapFunction_ = bridge.property(QStringLiteral("unwrap"));
  installFunction_ = bridge.property(QStringLiteral("install"));
  methodMarker_ = bridge.property(QStringLiteral("METHOD"));
  absentMarker_ = bridge.property(QStringLiteral("ABSENT"));
}

// Does nothing unless the factory generation has changed since the last sync. Otherwise it deletes
// globals for names that are gone, drops cached proxies for objects no longer registered, and sets
// a global for each name that is new or now maps to a different object.
void EngineImpl::syncClasses() {
  const uint64_t generation = RiRuru::LiveObject::getFactoryGeneration();
  if (generation == classGeneration_) return;
  classGeneration_ = generation;
  auto classes = RiRuru::LiveObject::getFactories();
  std::map<RiRuru::String, RiRuru::LiveObject*> now;
  // Duplicate names keep the last object listed.
  for (auto& [name, object] : classes) now[name] = object;
  for (const auto& [name, object] : installedClasses_) {
    if (!now.count(name)) js_->globalObject().deleteProperty(toQString(name));
  }
  // Objects no longer registered are plain objects again; the proxies that
  // scripts still hold keep them until the collector lets them go.
  std::set<RiRuru::LiveObject*> registered;
  for (const auto& [name, object] : now) registered.insert(object);
  dropClassProxies([&](RiRuru::LiveObject* object) { return registered.count(object) == 0; });
  for (const auto& [name, object] : now) {
    const auto it = installedClasses_.find(name);
    if (it == installedClasses_.end() || it->second != object) {
      js_->globalObject().setProperty(toQString(name), wrap(object));
    }
  }
  installedClasses_ = now;
  // Gives back the references that came with getFactories. The installed proxies keep their
  // objects alive through their LiveHandles, which addRef in their constructor.
  for (auto& [name, object] : classes) object->release();
}

// May be called from any thread, hence the lock. The notices are acted on only on the engine's own
// thread, in applyInvalidations.
void EngineImpl::queueInvalidation(const RiRuru::String& className) {
  std::lock_guard guard(invalidationMutex_);
  invalidations_.push_back(className);
}

// Swaps the queue out under the lock and works outside it. Notices queued meanwhile wait for the
// next call.
void EngineImpl::applyInvalidations() {
  std::vector<RiRuru::String> names;
  {
    std::lock_guard guard(invalidationMutex_);
    names.swap(invalidations_);
  }
  for (const RiRuru::String& name : names) {
    // Before the handles let their objects go: the cache is keyed by them.
    dropClassProxies([&](RiRuru::LiveObject* object) { return object->getClassName() == name; });
    // Invalidated handles keep their proxies, but any use through them then throws "the object is
    // no longer available".
    for (LiveHandle* handle : allHandles()) {
      if (handle->object() && handle->object()->getClassName() == name) handle->invalidate();
    }
    js_->globalObject().deleteProperty(toQString(name));
    installedClasses_.erase(name);  // registered again, the class comes back
  }
}

// A null object becomes script null. A class object gets one cached proxy. Any other object gets a
// new LiveHandle and proxy on every call, so two wraps of the same object are different script
// values.
QJSValue EngineImpl::wrap(RiRuru::LiveObject* object) {
  if (!object) return QJSValue(QJSValue::NullValue);
  const auto cached = classProxies_.find(object);
  if (cached != classProxies_.end()) return cached->second;
  const bool isClass = RiRuru::LiveObject::isFactory(object);
  auto* handle = new LiveHandle(this, object);
  // New handles go at the head of the intrusive list that allHandles walks.
  handle->next_ = handles_;
  if (handles_) handles_->previous_ = handle;
  handles_ = handle;
  // The script collector deletes the handle once its proxy is unreachable, and the handle's
  // destructor unlinks it.
  QJSEngine::setObjectOwnership(handle, QJSEngine::JavaScriptOwnership);
  // For a class the bridge uses a bound function as the proxy's target, so the proxy can be called
  // and used with new.
  QJSValue proxy = wrapFunction_.call({js_->newQObject(handle), isClass});
  // A class object is `this` of every call of its functions (a received
  // message's onReceive, each reply's callback): one proxy serves them all.
  if (isClass) classProxies_.emplace(object, proxy);
  return proxy;
}

// Unlinks from the doubly linked list. A handle that is already unlinked (both links null and not
// the head) leaves the list untouched, so forgetting it twice is harmless.
void EngineImpl::forget(LiveHandle* handle) {
  if (handle->previous_) handle->previous_->next_ = handle->next_;
  else if (handles_ == handle) handles_ = handle->next_;
  if (handle->next_) handle->next_->previous_ = handle->previous_;
  handle->previous_ = handle->next_ = nullptr;
}

// Returns a snapshot, so callers can invalidate or delete handles, which unlinks them, without
// walking a list that is changing under them.
std::vector<LiveHandle*> EngineImpl::allHandles() const {
  std::vector<LiveHandle*> all;
  for (LiveHandle* handle = handles_; handle; handle = handle->next_) all.push_back(handle);
  return all;
}

void EngineImpl::dropClassProxies(const std::function<bool(RiRuru::LiveObject*)>& which) {
  for (auto it = classProxies_.begin(); it != classProxies_.end();) {
    // erase returns the next iterator, which keeps the loop valid while entries are removed.
    it = which(it->first) ? classProxies_.erase(it) : std::next(it);
  }
}

// An object Variant holds either a live object, which gets wrapped, or a script value, which is
// passed back only to its own engine on its own thread. Anything else becomes undefined.
QJSValue EngineImpl::toScript(const RiRuru::Variant& value, int depth) {
  using Type = RiRuru::Variant::Type;
  switch (value.type()) {
    case Type::Undefined: return QJSValue();
    case Type::Null: return QJSValue(QJSValue::NullValue);
    case Type::Boolean: return QJSValue(value.toBoolean());
    case Type::Number: return QJSValue(value.toNumber());
    case Type::String: return QJSValue(toQString(value.toString()));
    case Type::Object: {
      if (value.getObject()) return wrap(value.getObject());
      QJSValue script;
      if (value.getScriptValue()) {
        static_cast<ScriptValueImpl*>(value.getScriptValue().get())->valueFor(this, script);
      }
      return script;
    }
    case Type::Array: {
      const RiRuru::Array& items = *value.getArray();
      QJSValue array = js_->newArray(static_cast<uint>(items.size()));
      // Past 32 levels of nesting, an array comes back with its length but no elements set.
      if (depth >= 32) return array;
      for (size_t i = 0; i < items.size(); ++i)
        array.setProperty(static_cast<quint32>(i), toScript(items[i], depth + 1));
      return array;
    }
  }
  return QJSValue();
}

// The checks run in a fixed order: primitives, then class proxies matched by strict equality
// without running script, then the bridge's unwrap for other proxies. A proxy whose handle was
// invalidated becomes null. Whatever is left, such as functions, plain objects, oversized arrays
// or deep nesting, stays a ScriptValueImpl bound to this engine.
RiRuru::Variant EngineImpl::fromScript(const QJSValue& value, int depth) {
  if (value.isUndefined()) return RiRuru::Variant();
  if (value.isNull()) return RiRuru::Variant::null();
  if (value.isBool()) return RiRuru::Variant(value.toBool());
  if (value.isNumber()) return RiRuru::Variant(value.toNumber());
  if (value.isString()) return RiRuru::Variant(fromQString(value.toString()));
  if (value.isObject()) {
    // A class object's one proxy is told without running script.
    for (const auto& [object, proxy] : classProxies_) {
      if (proxy.strictlyEquals(value)) return RiRuru::Variant(object);
    }
    const QJSValue handle = unwrapFunction_.call({value});
    if (handle.isQObject()) {
      auto* live = qobject_cast<LiveHandle*>(handle.toQObject());
      return live && live->object() ? RiRuru::Variant(live->object()) : RiRuru::Variant::null();
    }
    // Arrays are copied; very long (or sparse) ones and deep nesting stay
    // script objects.
    if (value.isArray() && depth < 32) {
      const quint32 length = value.property(QStringLiteral("length")).toUInt();
      // For example, an array of length 70000 is not copied and stays a script value. Lengths up
      // to 65536 are copied element by element.
      if (length <= 65536) {
        RiRuru::Array items;
        for (quint32 i = 0; i < length; ++i) items.append(fromScript(value.property(i), depth + 1));
        return RiRuru::Variant(items);
      }
    }
  }
  return RiRuru::Variant(std::make_shared<ScriptValueImpl>(this, value));
}

// Converts each argument at depth 0, for the apply trampoline.
QJSValue EngineImpl::argumentArray(const RiRuru::Array& args) {
  QJSValue array = js_->newArray(static_cast<uint>(args.size()));
  for (size_t i = 0; i < args.size(); ++i) array.setProperty(static_cast<quint32>(i), toScript(args[i]));
  return array;
}

// Reads length and then each index, so holes in the array come back as undefined.
RiRuru::Array EngineImpl::arrayFrom(const QJSValue& array) {
  RiRuru::Array items;
  const quint32 length = array.property(QStringLiteral("length")).toUInt();
  for (quint32 i = 0; i < length; ++i) items.append(fromScript(array.property(i)));
  return items;
}

// Replaces any earlier error; only the latest one is kept.
void EngineImpl::setError(int code, const RiRuru::String& message) {
  error_.set = true;
  error_.code = code;
  error_.message = message;
}

// The interruption check comes first, because an interrupted run returns no meaningful outcome.
// THROWN is a single shared object, so its value is deleted after every read to avoid keeping the
// thrown value alive.
int EngineImpl::settle(const QJSValue& outcome, RiRuru::Variant* result) {
  if (result) result->erase();
  const QString valueKey = QStringLiteral("value");
  if (js_->isInterrupted()) {
    // A catch may have run before the interruption: its value is let go.
    thrownMarker_.deleteProperty(valueKey);
    return kErrTimeLimit;
  }
  if (!outcome.strictlyEquals(thrownMarker_)) {
    if (result) *result = fromScript(outcome);
    return RiRuru::kErrNone;
  }
  const QJSValue thrown = thrownMarker_.property(valueKey);
  thrownMarker_.deleteProperty(valueKey);
  // Still under the time limit: a thrown object's code and text may run
  // script (getters, toString).
  int code = 0;
  // throwCode puts a code on the errors it raises, so a C++ failure comes back here with that
  // code. A code must be a finite integer within int range: 5 gives 5, while 2.5 or 1e10 give 0
  // and so the result kErrScript.
  if (thrown.isObject()) {
    const QJSValue own = thrown.property(QStringLiteral("code"));
    const double d = own.isNumber() ? own.toNumber() : 0;
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 2147483648.0) code = static_cast<int>(d);
  }
  setError(code, fromQString(thrown.toString()));
  return code != 0 ? code : kErrScript;
}

namespace {

// Overwrites whatever error settle recorded. A limit of 5000 gives the message "script time limit
// of 5000 ms exceeded".
int timeLimitError(EngineImpl* engine, int limitMs, RiRuru::Variant* result) {
  if (result) result->erase();
  engine->setError(kErrTimeLimit,
                   RiRuru::String::fromUtf8("script time limit of " + std::to_string(limitMs) + " ms exceeded"));
  return kErrTimeLimit;
}

}  // namespace

// The file name is pushed for the callbacks while the script runs and popped only after the scope
// closes. The limit is read before running, because nested entries overwrite currentLimitMs_.
int EngineImpl::evaluate(const RiRuru::String& script, RiRuru::Variant* result, const RiRuru::String& fileName,
                         int limitMs) {
  RiRuru::Callbacks::pushScriptFile(fileName);
  int code;
  {
    EntryScope scope(this, limitMs);
    const int limit = currentLimitMs_;
    // The run function puts the script's throw into the bridge's THROWN marker, which settle
    // recognises.
    const QJSValue outcome = runFunction_.call({QJSValue(toQString(script)), thrownMarker_});
    code = settle(outcome, result);
    if (scope.finish() || code == kErrTimeLimit) code = timeLimitError(this, limit, result);
  }
  RiRuru::Callbacks::popScriptFile();
  return code;
}

// Runs under the engine's default limit. Up to two arguments use the fixed-arity trampolines; more
// are packed into an array for apply.
int EngineImpl::callFunction(const QJSValue& function, const QJSValue& thisValue, const RiRuru::Array& args,
                             RiRuru::Variant& result) {
  EntryScope scope(this, 0);
  const int limit = currentLimitMs_;
  // Up to two arguments go on the stack; more in an array.
  QJSValue outcome;
  switch (args.size()) {
    case 0: outcome = callFunctions_[0].call({function, thisValue}); break;
    case 1: outcome = callFunctions_[1].call({function, thisValue, toScript(args[0])}); break;
    case 2: outcome = callFunctions_[2].call({function, thisValue, toScript(args[0]), toScript(args[1])}); break;
    default: outcome = applyFunction_.call({function, thisValue, argumentArray(args)}); break;
  }
  int code = settle(outcome, &result);
  if (scope.finish() || code == kErrTimeLimit) code = timeLimitError(this, limit, &result);
  return code;
}

// Off the engine's thread this returns kErrBadArgument. A live object is read through its own id
// lookup. A script value from another engine, or an object Variant that is neither live nor
// script, gives kErrNotFound. A property that is present but undefined also counts as not found.
// With no object given, the global object is read.
int EngineImpl::getProperty(const RiRuru::Variant& object, const RiRuru::String& name, RiRuru::Variant& value) {
  value.erase();
  if (!onOwnThread()) return RiRuru::kErrBadArgument;
  EntryScope scope(this, 0);
  if (RiRuru::LiveObject* live = object.getObject()) {
    int32_t id = 0;
    if (live->getIDForName(name, &id) != RiRuru::kErrNone) return RiRuru::kErrNotFound;
    return live->get(id, value);
  }
  QJSValue holder = globalObject_;
  // An object Variant that is neither live nor script cannot be read, so it gives kErrNotFound
  // rather than falling back to the global object.
  if (object.isObject() && !object.getScriptValue()) return RiRuru::kErrNotFound;
  if (object.getScriptValue() &&
      !static_cast<ScriptValueImpl*>(object.getScriptValue().get())->valueFor(this, holder)) {
    return RiRuru::kErrNotFound;
  }
  const QJSValue property = holder.property(toQString(name));
  if (scope.finish()) return timeLimitError(this, currentLimitMs_, &value);
  if (property.isUndefined()) return RiRuru::kErrNotFound;
  value = fromScript(property);
  return RiRuru::kErrNone;
}

// A live member flagged as a method is called by id, and a failure records the object's last
// error. Any other name goes to the object's invoke, and no error is recorded here. A script
// function is looked up on the holder and called with the holder as this.
int EngineImpl::callMethod(const RiRuru::Variant& object, const RiRuru::String& name, const RiRuru::Array& args,
                           RiRuru::Variant& result) {
  result.erase();
  if (!onOwnThread()) return RiRuru::kErrBadArgument;
  EntryScope scope(this, 0);
  if (RiRuru::LiveObject* live = object.getObject()) {
    int32_t id = 0;
    int32_t flags = 0;
    int code;
    if (live->getIDForName(name, &id) == RiRuru::kErrNone && live->getFlagsForID(id, &flags) == RiRuru::kErrNone &&
        RiRuru::isMethodFlags(flags)) {
      code = live->call(id, args, result);
      if (code != RiRuru::kErrNone) setError(code, live->getLastError());
    } else {
      code = live->invoke(name, args, result);
    }
    return code;
  }
  QJSValue holder = globalObject_;
  if (object.getScriptValue() &&
      !static_cast<ScriptValueImpl*>(object.getScriptValue().get())->valueFor(this, holder)) {
    return RiRuru::kErrNotFound;
  }
  const QJSValue function = holder.property(toQString(name));
  if (!function.isCallable()) return RiRuru::kErrNotFound;
  return callFunction(function, holder, args, result);
}

void EngineImpl::setGlobal(const RiRuru::String& name, const QJSValue& value) {
  globalObject_.setProperty(toQString(name), value);
}

// Each named member becomes a global through the bridge's install: a forwarding function for
// methods, an accessor for the others. Members with empty names are skipped. A component without a
// property manager gives kErrBadArgument.
int EngineImpl::install(RiRuru::LiveComponent* component) {
  RiRuru::LivePropertyManager* manager = component->getPropertyManager();
  if (!manager) return RiRuru::kErrBadArgument;
  EntryScope scope(this, 0);
  const QJSValue proxy = wrap(component);
  for (const RiRuru::PropertyInfo& info : manager->members()) {
    if (info.name.isEmpty()) continue;
    installFunction_.call({proxy, toQString(info.name), RiRuru::isMethodFlags(info.flags)});
  }
  return RiRuru::kErrNone;
}

// The code is set as a property of the error, so settle can read it back when the throw leaves
// script.
void EngineImpl::throwCode(int code, const QString& message) {
  QJSValue error = js_->newErrorObject(QJSValue::GenericError, message);
  error.setProperty(QStringLiteral("code"), code);
  js_->throwError(error);
}

// ---- handles ----

LiveHandle::LiveHandle(EngineImpl* engine, RiRuru::LiveObject* object) : engine_(engine), object_(object) {
  // The handle holds one reference to its object until invalidate gives it back.
  object_->addRef();
}

// Runs when the collector deletes the handle or during engine teardown, and unlinks it from the
// engine's list.
LiveHandle::~LiveHandle() {
  invalidate();
  engine_->forget(this);
}

// The pointer is cleared before release, so anything that runs during the release already sees an
// invalid handle. A second call does nothing.
void LiveHandle::invalidate() {
  RiRuru::LiveObject* object = object_;
  object_ = nullptr;
  if (object) object->release();
}

// Throws kErrNotFound into the running script when the object has been let go.
bool LiveHandle::usable() {
  if (object_) return true;
  engine_->throwCode(RiRuru::kErrNotFound, QStringLiteral("the object is no longer available"));
  return false;
}

// Assumes object_ is set; every caller checks first.
int LiveHandle::idFor(const QString& key, int32_t* id) { return object_->getIDForName(fromQString(key), id); }

namespace {

// Prefers the object's own last error. Otherwise it builds a message such as "Foo.bar: error 5"
// from the class name, the key and the code.
QString failureText(RiRuru::LiveObject* object, int code, const QString& key) {
  const RiRuru::String last = object->getLastError();
  if (!last.isEmpty()) return toQString(last);
  return toQString(object->getClassName()) + QLatin1Char('.') + key + QStringLiteral(": error ") +
         QString::number(code);
}

}  // namespace

// A name without an id returns ABSENT, so the bridge can still offer text for toString and
// valueOf. A method returns METHOD, so the bridge makes a function. kErrNotFound from get means
// undefined without a throw; any other failure is thrown.
QJSValue LiveHandle::get(const QString& key) {
  if (!usable()) return QJSValue();
  int32_t id = 0;
  if (idFor(key, &id) != RiRuru::kErrNone) return engine_->absentMarker_;
  int32_t flags = 0;
  object_->getFlagsForID(id, &flags);
  if (RiRuru::isMethodFlags(flags)) return engine_->methodMarker_;
  RiRuru::Variant value;
  const int code = object_->get(id, value);
  if (code == RiRuru::kErrNotFound) return QJSValue();
  if (code != RiRuru::kErrNone) {
    engine_->throwCode(code, failureText(object_, code, key));
    return QJSValue();
  }
  return engine_->toScript(value);
}

// A name without an id is first created as read-write and then put, so scripts can add members.
// Any failure is thrown with its code.
void LiveHandle::set(const QString& key, const QJSValue& value) {
  if (!usable()) return;
  int32_t id = 0;
  int code = idFor(key, &id);
  if (code == RiRuru::kErrNotFound) code = object_->createIDForName(fromQString(key), RiRuru::kPropReadWrite, &id);
  if (code == RiRuru::kErrNone) code = object_->put(id, engine_->fromScript(value));
  if (code != RiRuru::kErrNone) engine_->throwCode(code, failureText(object_, code, key));
}

QJSValue LiveHandle::call(const QString& key, const QJSValue& args) {
  if (!usable()) return QJSValue();
  int32_t id = 0;
  int code = idFor(key, &id);
  RiRuru::Variant result;
  // args arrives as a script array and is converted element by element.
  if (code == RiRuru::kErrNone) code = object_->call(id, engine_->arrayFrom(args), result);
  if (code != RiRuru::kErrNone) {
    engine_->throwCode(code, failureText(object_, code, key));
    return QJSValue();
  }
  return engine_->toScript(result);
}

// clone(false) makes the new object and initialize receives the constructor's arguments. A
// successful clone that yields no object counts as kErrOutOfMemory.
QJSValue LiveHandle::construct(const QJSValue& args) {
  if (!usable()) return QJSValue();
  RiRuru::LiveObject* made = nullptr;
  int code = object_->clone(false, &made);
  if (code == RiRuru::kErrNone && !made) code = RiRuru::kErrOutOfMemory;
  if (code != RiRuru::kErrNone) {
    engine_->throwCode(code, failureText(object_, code, QStringLiteral("constructor")));
    return QJSValue();
  }
  code = made->initialize(engine_->arrayFrom(args));
  if (code != RiRuru::kErrNone) {
    // The message is taken before the release, because it reads the object's last error.
    const QString text = failureText(made, code, QStringLiteral("constructor"));
    made->release();
    engine_->throwCode(code, text);
    return QJSValue();
  }
  const QJSValue proxy = engine_->wrap(made);
  // The handle made by wrap holds its own reference, so the one that came with clone is given
  // back.
  made->release();
  return proxy;
}

// Never throws: an invalidated handle simply has no members, which is what the `in` operator sees.
bool LiveHandle::has(const QString& key) {
  int32_t id = 0;
  return object_ && idFor(key, &id) == RiRuru::kErrNone;
}

// A name that does not exist counts as removed, as a script delete of an absent property does.
bool LiveHandle::remove(const QString& key) {
  if (!usable()) return false;
  int32_t id = 0;
  if (idFor(key, &id) != RiRuru::kErrNone) return true;
  return object_->deleteID(id) == RiRuru::kErrNone;
}

QStringList LiveHandle::keys() {
  QStringList names;
  if (!object_) return names;
  for (const RiRuru::String& name : object_->getEnumerableNames()) names << toQString(name);
  return names;
}

// 0 means no such member, 1 a hidden one and 2 a visible one. The bridge mirrors 1 and 2 onto its
// target as non-enumerable or enumerable accessors.
int LiveHandle::describe(const QString& key) {
  int32_t id = 0;
  int32_t flags = 0;
  if (!object_ || idFor(key, &id) != RiRuru::kErrNone || object_->getFlagsForID(id, &flags) != RiRuru::kErrNone) {
    return 0;
  }
  return RiRuru::isHiddenFlags(flags) ? 1 : 2;
}

QString LiveHandle::text() {
  if (!object_) return QString();
  RiRuru::String text;
  object_->toString(text);
  return toQString(text);
}

// Localizes with the engine's current locale, which can be changed at any time through setLocale.
QString EngineServices::localize(const QString& text, const QString& information) {
  RiRuru::String localized = fromQString(text);
  RiRuru::Localizer::localizeText(localized, engine_->locale_, fromQString(information));
  return toQString(localized);
}

namespace {

// Null for any object that is not a LiveHandle. Each service below then answers with undefined,
// false, 0 or empty.
LiveHandle* handleOf(QObject* object) { return qobject_cast<LiveHandle*>(object); }

}  // namespace

QJSValue EngineServices::get(QObject* handle, const QString& key) {
  LiveHandle* h = handleOf(handle);
  return h ? h->get(key) : QJSValue();
}

void EngineServices::set(QObject* handle, const QString& key, const QJSValue& value) {
  if (LiveHandle* h = handleOf(handle)) h->set(key, value);
}

QJSValue EngineServices::call(QObject* handle, const QString& key, const QJSValue& args) {
  LiveHandle* h = handleOf(handle);
  return h ? h->call(key, args) : QJSValue();
}

QJSValue EngineServices::construct(QObject* handle, const QJSValue& args) {
  LiveHandle* h = handleOf(handle);
  return h ? h->construct(args) : QJSValue();
}

bool EngineServices::has(QObject* handle, const QString& key) {
  LiveHandle* h = handleOf(handle);
  return h && h->has(key);
}

bool EngineServices::remove(QObject* handle, const QString& key) {
  LiveHandle* h = handleOf(handle);
  return h && h->remove(key);
}

QStringList EngineServices::keys(QObject* handle) {
  LiveHandle* h = handleOf(handle);
  return h ? h->keys() : QStringList();
}

int EngineServices::describe(QObject* handle, const QString& key) {
  LiveHandle* h = handleOf(handle);
  return h ? h->describe(key) : 0;
}

QString EngineServices::text(QObject* handle) {
  LiveHandle* h = handleOf(handle);
  return h ? h->text() : QString();
}

// ---- the engine ----

Engine::Engine(uint32_t) : impl_(std::make_unique<EngineImpl>(this, nextSerial.fetch_add(1))) {}

// The deletion notice goes out while impl_ still exists; the engine inside is torn down after it.
Engine::~Engine() {
  broadcast(RiRuru::kNoticeDeleted, this);
  impl_.reset();
}

// The application object has to exist before the QJSEngine inside the new engine is made.
Engine* Engine::createEngine(uint32_t type) {
  ensureApplication();
  return new Engine(type);
}

// The innermost engine running on this thread, or null when none is.
Engine* Engine::getCurrent() { return runningEngines.empty() ? nullptr : runningEngines.back(); }

void Engine::invalidateClassAll(const RiRuru::String& className) {
  // Every engine takes the notice; this thread's engines that run no script
  // act on it at once, the others when they next run one.
  std::vector<EngineImpl*> here;
  {
    std::lock_guard guard(enginesMutex());
    for (EngineImpl* engine : engines()) {
      engine->queueInvalidation(className);
      if (engine->isIdleHere()) here.push_back(engine);
    }
  }
  // Applied outside the registry lock, since applying an invalidation changes script globals and
  // releases objects.
  for (EngineImpl* engine : here) engine->applyInvalidations();
}

void Engine::addRef() { refs_.fetch_add(1); }

// fetch_sub returns the previous count, so 1 means this call dropped the last reference.
void Engine::release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

int Engine::evaluate(const RiRuru::String& script, RiRuru::Variant* result, const RiRuru::String& fileName,
                     int timeLimitMs) {
  // Only the thread that made the engine may run scripts on it; any other gets kErrBadArgument.
  if (!impl_->onOwnThread()) return RiRuru::kErrBadArgument;
  return impl_->evaluate(script, result, fileName, timeLimitMs);
}

void* Engine::getInterface(uint32_t id) { return id == kInterfaceLive ? getLiveObjectAPI() : nullptr; }

LiveObjectAPI* Engine::getLiveObjectAPI() { return impl_.get(); }

int Engine::getProperty(const RiRuru::Variant& object, const RiRuru::String& name, RiRuru::Variant& value) {
  return impl_->getProperty(object, name, value);
}

int Engine::callMethod(const RiRuru::Variant& object, const RiRuru::String& name, const RiRuru::Array& args,
                       RiRuru::Variant& result) {
  return impl_->callMethod(object, name, args, result);
}

// Saving and restoring let a caller keep its error across a nested evaluation that would overwrite
// error_.
ErrorState Engine::saveErrorState() const { return impl_->error_; }
void Engine::restoreErrorState(const ErrorState& state) { impl_->error_ = state; }
void Engine::clearError() { impl_->error_ = ErrorState(); }
bool Engine::hasError() const { return impl_->error_.set; }
int Engine::getErrorCode() const { return impl_->error_.code; }
RiRuru::String Engine::getErrorMessage() const { return impl_->error_.message; }

void Engine::collectGarbage() {
  // A request from any other thread is ignored.
  if (impl_->onOwnThread()) impl_->collectGarbage();
}

void Engine::setTimeLimit(int milliseconds) {
  // A non-positive value restores the default: setTimeLimit(0) sets kDefaultTimeLimitMs.
  impl_->timeLimitMs_ = milliseconds > 0 ? milliseconds : kDefaultTimeLimitMs;
}
int Engine::getTimeLimit() const { return impl_->timeLimitMs_; }
void Engine::setLocale(const RiRuru::String& locale) { impl_->locale_ = locale; }
RiRuru::String Engine::getLocale() const { return impl_->locale_; }
uint64_t Engine::getSerial() const { return impl_->serial_; }

// Makes the application object early, so later engines find it already made.
int InitTerm::init() {
  ensureApplication();
  return RiRuru::kErrNone;
}
int InitTerm::exit() { return RiRuru::kErrNone; }

}  // namespace QvScript

namespace RiRuru {

// Returns 0 when no engine is running on this thread, since serials start at 1.
uint64_t currentEngineSerial() {
  QvScript::Engine* engine = QvScript::Engine::getCurrent();
  return engine ? engine->getSerial() : 0;
}

// With no engine running on this thread, the error is dropped.
void raiseCurrentEngineError(int code, const String& message) {
  if (QvScript::Engine* engine = QvScript::Engine::getCurrent()) engine->impl()->setError(code, message);
}

}  // namespace RiRuru
