// Values passed between scripts and live objects: undefined, null, boolean,
// number, string, object (a live object or a script's own object), and
// arrays of values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "scripting/riruru_string.h"

namespace RiRuru {

class LiveObject;
class Array;
class Variant;

// A script's own value (a function or a plain object) held for C++; defined
// by the engine. It stays tied to its engine and reads as nothing once that
// engine is gone.
class ScriptValue {
 public:
  virtual ~ScriptValue() = default;
  virtual String className() const = 0;  // "Function", "Object", ...
  virtual String text() const = 0;
  virtual bool isAlive() const = 0;
  virtual bool isCallable() const = 0;
  // Calls the function with thisObject as this (null: none), on the thread
  // and under the time limit of its engine; the script's code is the result.
  virtual int callAsFunction(LiveObject* thisObject, const Array& args, Variant& result) = 0;
};

class Variant {
 public:
  enum class Type { Undefined, Null, Boolean, Number, String, Object, Array };

  Variant() = default;
  Variant(bool value) : type_(Type::Boolean), number_(value ? 1 : 0) {}
  Variant(int value) : type_(Type::Number), number_(value) {}
  Variant(double value) : type_(Type::Number), number_(value) {}
  Variant(const String& value) : type_(Type::String), string_(value) {}
  Variant(const char16_t* value) : type_(Type::String), string_(value) {}
  // Holds a reference to the object (none for a null pointer, which is null).
  Variant(LiveObject* object);
  Variant(const Array& array);
  explicit Variant(std::shared_ptr<ScriptValue> value);
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  static Variant null();

  Type type() const { return type_; }
  bool isUndefined() const { return type_ == Type::Undefined; }
  bool isNull() const { return type_ == Type::Null; }
  // Neither undefined nor null.
  bool isDefined() const { return type_ != Type::Undefined && type_ != Type::Null; }
  bool isBoolean() const { return type_ == Type::Boolean; }
  bool isNumber() const { return type_ == Type::Number; }
  bool isString() const { return type_ == Type::String; }
  bool isObject() const { return type_ == Type::Object; }
  bool isArray() const { return type_ == Type::Array; }
  bool isLiveObject() const { return type_ == Type::Object && object_ != nullptr; }

  // Conversions as a script does them.
  bool toBoolean() const;
  double toNumber() const;
  int32_t toInt32() const;
  uint32_t toUint32() const;
  String toString() const;

  LiveObject* getObject() const { return object_; }  // not a new reference
  const std::shared_ptr<ScriptValue>& getScriptValue() const { return script_; }
  const Array* getArray() const { return array_.get(); }
  // The class of an object value: the live object's class name or the
  // script's ("Function", "Object"); empty for other values.
  String className() const;

  // Back to undefined.
  void erase();

 private:
  void copyFrom(const Variant& other);

  Type type_ = Type::Undefined;
  double number_ = 0;
  String string_;
  LiveObject* object_ = nullptr;
  std::shared_ptr<ScriptValue> script_;
  std::shared_ptr<const Array> array_;
};

class Array {
 public:
  Array() = default;
  Array(std::initializer_list<Variant> items) : items_(items) {}

  size_t size() const { return items_.size(); }
  bool isEmpty() const { return items_.empty(); }
  // The item, or undefined past the end.
  const Variant& get(size_t index) const;
  const Variant& operator[](size_t index) const { return get(index); }
  void append(const Variant& item) { items_.push_back(item); }
  void set(size_t index, const Variant& item);
  void clear() { items_.clear(); }

 private:
  std::vector<Variant> items_;
};

// Text of a number as a script writes it ("42", "0.5", "1e+21", "NaN").
String numberToString(double value);

}  // namespace RiRuru
