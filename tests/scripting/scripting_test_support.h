// Helpers for the script engine's tests: an engine held for one test, and a
// small live class with every kind of member.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "scripting/engine.h"
#include "scripting/live_object.h"

namespace scriptingtest {

inline RiRuru::String u16(const std::string& utf8) { return RiRuru::String::fromUtf8(utf8); }
inline std::string u8(const RiRuru::String& text) { return text.toUtf8(); }

// One engine for a test, released at its end.
class EngineHolder {
 public:
  EngineHolder() : engine_(QvScript::Engine::createEngine()) {}
  ~EngineHolder() {
    if (engine_) engine_->release();
  }
  EngineHolder(const EngineHolder&) = delete;
  EngineHolder& operator=(const EngineHolder&) = delete;

  QvScript::Engine* operator->() const { return engine_; }
  QvScript::Engine* get() const { return engine_; }

  // Evaluates and returns the result as text, or "error <code>: <message>".
  std::string run(const std::string& script) const {
    RiRuru::Variant result;
    const int code = engine_->evaluate(u16(script), &result);
    if (code != 0) return "error " + std::to_string(code) + ": " + u8(engine_->getErrorMessage());
    return u8(result.toString());
  }

 private:
  QvScript::Engine* engine_;
};

// A live class "Gadget" with each kind of member:
//   label (read-write string), serial (read-only number), secret (hidden
//   read-write), count(a:any, b:any) → number of arguments it was given,
//   fail(code) → fails with that code, echo(values...) → its arguments,
//   missing (read-only, never has a value), spawn() → a new Gadget.
// The class object records the order of clone and initialize.
class Gadget : public RiRuru::LiveObject {
 public:
  enum : int32_t {
    kLabel = 1,
    kSerial = 2,
    kSecret = 3,
    kMissing = 4,
    kCount = 101,
    kFail = 102,
    kEcho = 103,
    kSpawn = 104
  };

  explicit Gadget(std::vector<std::string>* journal = nullptr, int serial = 0)
      : RiRuru::LiveObject(u"Gadget"), journal_(journal), serial_(serial) {
    setPropertyManager(&manager());
  }

  static RiRuru::LivePropertyManager& manager() {
    static const RiRuru::PropertyEntry table[] = {
        {"label", kLabel, RiRuru::kPropReadWrite, "string"},
        {"serial", kSerial, RiRuru::kPropReadOnly, "number"},
        {"secret", kSecret, RiRuru::kPropReadWrite | RiRuru::kPropHidden, "string"},
        {"missing", kMissing, RiRuru::kPropReadOnly, "string"},
        {"count", kCount, RiRuru::kPropMethod, "number,a:any,b:any"},
        {"fail", kFail, RiRuru::kPropMethod, "undefined,code:number"},
        {"echo", kEcho, RiRuru::kPropMethod, "Collection"},
        {"spawn", kSpawn, RiRuru::kPropMethod, "Gadget"},
        {nullptr, 0, 0, nullptr}};
    static RiRuru::LivePropertyManager instance(table);
    return instance;
  }

  int clone(bool, RiRuru::LiveObject** result) override {
    if (journal_) journal_->push_back("clone");
    *result = new Gadget(journal_, made_.fetch_add(1) + 1);
    return 0;
  }
  int initialize(const RiRuru::Array& args) override {
    if (journal_) journal_->push_back("initialize " + std::to_string(args.size()));
    if (args.size() > 0) label_ = args[0].toString();
    return args.size() > 0 && args[0].isNumber() && args[0].toNumber() < 0 ? RiRuru::kErrBadArgument : 0;
  }
  int get(int32_t id, RiRuru::Variant& result) override {
    switch (id) {
      case kLabel: result = label_; return 0;
      case kSerial: result = serial_; return 0;
      case kSecret: result = secret_; return 0;
      case kMissing: return RiRuru::kErrNotFound;
      default: return LiveObject::get(id, result);
    }
  }
  int put(int32_t id, const RiRuru::Variant& value) override {
    switch (id) {
      case kLabel: label_ = value.toString(); return 0;
      case kSecret: secret_ = value.toString(); return 0;
      default: return LiveObject::put(id, value);
    }
  }
  int call(int32_t id, const RiRuru::Array& args, RiRuru::Variant& result) override {
    switch (id) {
      case kCount: result = static_cast<int>(args.size()); return 0;
      case kFail: return setError(args[0].toInt32(), id);
      case kEcho: {
        RiRuru::Array copy;
        for (size_t i = 0; i < args.size(); ++i) copy.append(args[i]);
        result = copy;
        return 0;
      }
      case kSpawn: {
        auto* made = new Gadget(nullptr, 1000 + serial_);
        result = static_cast<RiRuru::LiveObject*>(made);
        made->release();
        return 0;
      }
      default: return LiveObject::call(id, args, result);
    }
  }

  RiRuru::String label_;
  RiRuru::String secret_ = u"hush";

 private:
  std::vector<std::string>* journal_;
  int serial_;
  std::atomic<int> made_{0};  // engines on several threads construct through one class object
};

// Registers a class object for a test's life.
class ClassRegistration {
 public:
  explicit ClassRegistration(RiRuru::LiveObject* classObject) : name_(classObject->getClassName()) {
    RiRuru::LiveObject::addFactory(classObject);
    classObject->release();
  }
  ~ClassRegistration() { RiRuru::LiveObject::removeFactory(name_); }
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

 private:
  RiRuru::String name_;
};

}  // namespace scriptingtest
