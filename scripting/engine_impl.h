// Inside the engine: the QJSEngine, the bridge that shows live objects to
// scripts, script values held for C++, and the time limit. Not for callers.
#pragma once

#include <QJSEngine>
#include <QJSValue>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "scripting/engine.h"
#include "scripting/script_watchdog.h"

namespace QvScript {

class EngineImpl;

// One live object as one engine's scripts hold it: the proxies' shared
// handler calls these through the engine's services. The handle holds a
// reference to the object; the script's garbage collector deletes the
// handle when no script holds the proxy.
class LiveHandle : public QObject {
  Q_OBJECT
 public:
  LiveHandle(EngineImpl* engine, RiRuru::LiveObject* object);
  ~LiveHandle() override;

  RiRuru::LiveObject* object() const { return object_; }
  // Drops the object; later uses throw.
  void invalidate();

  QJSValue get(const QString& key);
  void set(const QString& key, const QJSValue& value);
  QJSValue call(const QString& key, const QJSValue& args);
  QJSValue construct(const QJSValue& args);
  bool has(const QString& key);
  bool remove(const QString& key);
  QStringList keys();
  // 0 unknown, 1 hidden member, 2 enumerable member.
  int describe(const QString& key);
  QString text();

 private:
  friend class EngineImpl;
  bool usable();
  int idFor(const QString& key, int32_t* id);

  EngineImpl* engine_;
  RiRuru::LiveObject* object_;
  // The engine's handles, linked through the handles themselves.
  LiveHandle* previous_ = nullptr;
  LiveHandle* next_ = nullptr;
};

// Functions the engine offers every script, and the operations on live
// objects that the proxies' handler calls with the proxy's handle. The
// bridge takes each function once, so a call finds no method by name.
class EngineServices : public QObject {
  Q_OBJECT
 public:
  explicit EngineServices(EngineImpl* engine) : engine_(engine) {}
  Q_INVOKABLE QString localize(const QString& text, const QString& information);

  Q_INVOKABLE QJSValue get(QObject* handle, const QString& key);
  Q_INVOKABLE void set(QObject* handle, const QString& key, const QJSValue& value);
  Q_INVOKABLE QJSValue call(QObject* handle, const QString& key, const QJSValue& args);
  Q_INVOKABLE QJSValue construct(QObject* handle, const QJSValue& args);
  Q_INVOKABLE bool has(QObject* handle, const QString& key);
  Q_INVOKABLE bool remove(QObject* handle, const QString& key);
  Q_INVOKABLE QStringList keys(QObject* handle);
  Q_INVOKABLE int describe(QObject* handle, const QString& key);
  Q_INVOKABLE QString text(QObject* handle);

 private:
  EngineImpl* engine_;
};

// Lets script values know whether their engine is still there.
struct EngineToken {
  EngineImpl* engine;
};

class ScriptValueImpl : public RiRuru::ScriptValue {
 public:
  ScriptValueImpl(EngineImpl* engine, const QJSValue& value);
  RiRuru::String className() const override { return className_; }
  RiRuru::String text() const override;
  bool isAlive() const override;
  bool isCallable() const override { return callable_; }
  int callAsFunction(RiRuru::LiveObject* thisObject, const RiRuru::Array& args, RiRuru::Variant& result) override;
  // The value, when its engine is this one and usable here.
  bool valueFor(EngineImpl* engine, QJSValue& value) const;

 private:
  EngineImpl* usableEngine() const;

  std::weak_ptr<EngineToken> token_;
  std::thread::id thread_;
  QJSValue value_;
  RiRuru::String className_;
  bool callable_ = false;
};

class GlobalObject : public RiRuru::LiveObject {
 public:
  explicit GlobalObject(EngineImpl* engine);
  void detach() { engine_ = nullptr; }
  int getIDForName(const RiRuru::String& name, int32_t* id) override;
  int get(int32_t id, RiRuru::Variant& result) override;
  int put(int32_t id, const RiRuru::Variant& value) override;
  int addComponent(RiRuru::LiveComponent* component) override;

 private:
  EngineImpl* engine_;
};

class EngineImpl : public LiveObjectAPI {
 public:
  EngineImpl(Engine* owner, uint64_t serial);
  ~EngineImpl() override;

  RiRuru::LiveObject* getGlobalObject() override { return global_; }

  // Values both ways. Arrays are copied (nested at most 32 deep); other
  // script objects are held as script values; live objects travel as
  // proxies.
  QJSValue toScript(const RiRuru::Variant& value, int depth = 0);
  RiRuru::Variant fromScript(const QJSValue& value, int depth = 0);
  QJSValue wrap(RiRuru::LiveObject* object);
  QJSValue argumentArray(const RiRuru::Array& args);
  RiRuru::Array arrayFrom(const QJSValue& array);

  // Entry points that run script, each under the time limit.
  int evaluate(const RiRuru::String& script, RiRuru::Variant* result, const RiRuru::String& fileName, int limitMs);
  int callFunction(const QJSValue& function, const QJSValue& thisValue, const RiRuru::Array& args,
                   RiRuru::Variant& result);
  int getProperty(const RiRuru::Variant& object, const RiRuru::String& name, RiRuru::Variant& value);
  int callMethod(const RiRuru::Variant& object, const RiRuru::String& name, const RiRuru::Array& args,
                 RiRuru::Variant& result);

  void setGlobal(const RiRuru::String& name, const QJSValue& value);
  void collectGarbage() { js_->collectGarbage(); }
  // Makes a component's table members global names.
  int install(RiRuru::LiveComponent* component);

  // Throws an Error carrying code into the running script.
  void throwCode(int code, const QString& message);
  void setError(int code, const RiRuru::String& message);
  void forget(LiveHandle* handle);
  // Forgets the cached proxies of the class objects which picks.
  void dropClassProxies(const std::function<bool(RiRuru::LiveObject*)>& which);
  void queueInvalidation(const RiRuru::String& className);
  bool onOwnThread() const { return std::this_thread::get_id() == thread_; }
  bool isIdleHere() const { return onOwnThread() && depth_ == 0; }
  void applyInvalidations();

  Engine* owner_;
  uint64_t serial_;
  std::thread::id thread_;
  std::shared_ptr<EngineToken> token_;
  ErrorState error_;
  int timeLimitMs_ = kDefaultTimeLimitMs;
  RiRuru::String locale_ = u"en_US";
  QJSValue methodMarker_;
  QJSValue absentMarker_;

 private:
  friend class EntryScope;
  void setUpBridge();
  void syncClasses();
  // The trampoline's outcome as a code and a result, with the error state
  // set on a failure.
  int settle(const QJSValue& outcome, RiRuru::Variant* result);

  std::unique_ptr<QJSEngine> js_;
  ScriptWatchdog watchdog_;
  std::unique_ptr<EngineServices> services_;
  QJSValue globalObject_;
  QJSValue wrapFunction_;
  QJSValue runFunction_;
  QJSValue applyFunction_;
  QJSValue callFunctions_[3];  // by the number of arguments
  QJSValue thrownMarker_;
  QJSValue unwrapFunction_;
  QJSValue installFunction_;
  // Every handle of this engine, newest first.
  LiveHandle* handles_ = nullptr;
  std::vector<LiveHandle*> allHandles() const;
  GlobalObject* global_ = nullptr;
  uint64_t classGeneration_ = 0;
  std::map<RiRuru::String, RiRuru::LiveObject*> installedClasses_;  // not references
  // The one proxy of each registered class object; its handle holds the
  // object, so a key stays valid until its entry goes.
  std::map<RiRuru::LiveObject*, QJSValue> classProxies_;
  std::mutex invalidationMutex_;
  std::vector<RiRuru::String> invalidations_;
  int depth_ = 0;
  int currentLimitMs_ = 0;
};

}  // namespace QvScript
