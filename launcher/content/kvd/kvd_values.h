// The typed values that the content library takes and hands back: reference
// counted objects with a four-character type code, answering a query for the
// interfaces they support and reporting through four-character results.
// Strings and the two 32-bit integers are ours; KVDPtr holds any of the
// library's objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KVD {

// 'abcd' as a 32-bit value, the first character in the highest byte.
constexpr uint32_t fourCharCode(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) << 24 | uint32_t(uint8_t(text[1])) << 16 | uint32_t(uint8_t(text[2])) << 8 |
         uint32_t(uint8_t(text[3]));
}

constexpr uint32_t kTypeBase = fourCharCode("bAsE");
constexpr uint32_t kTypeString = fourCharCode("bStr");
constexpr uint32_t kTypeSigned = fourCharCode("sint");
constexpr uint32_t kTypeUnsigned = fourCharCode("uint");
constexpr uint32_t kTypeContentItem = fourCharCode("ccnt");

constexpr uint32_t kResultOk = 0;
constexpr uint32_t kResultRefused = fourCharCode("erro");
constexpr uint32_t kResultBuffer = fourCharCode("bufI");
constexpr uint32_t kResultEnd = fourCharCode("eEnd");

class Base {
 public:
  virtual uint32_t QueryType(uint32_t code, Base** out) = 0;
  virtual uint32_t Addref() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~Base() = default;
};

class StringValue : public Base {
 public:
  // Copies the text and its NUL when the buffer holds them; *length always
  // becomes the text's size plus one.
  virtual uint32_t GetValue(char* buffer, uint32_t* length) = 0;

 protected:
  ~StringValue() = default;
};

class SignedInt32Value : public Base {
 public:
  virtual uint32_t GetValue(int32_t* out) = 0;

 protected:
  ~SignedInt32Value() = default;
};

class UnsignedInt32Value : public Base {
 public:
  virtual uint32_t GetValue(uint32_t* out) = 0;

 protected:
  ~UnsignedInt32Value() = default;
};

// The trace of creation, Addref, Release and destruction: each line goes to
// the sink while one is set, and nowhere otherwise. The launcher sets one
// that writes to its debug output when its setting asks for the trace.
using TraceSink = std::function<void(const std::string& line)>;
void setTraceSink(TraceSink sink);
void trace(uint32_t code, const char* what, int count);

// The reference count and the first three slots over an interface; the
// deleting destructor comes next.
template <class Interface, uint32_t Code>
class CBaseImpl : public Interface {
 public:
  CBaseImpl() { trace(Code, "created", -1); }
  CBaseImpl(const CBaseImpl&) = delete;
  CBaseImpl& operator=(const CBaseImpl&) = delete;

  uint32_t QueryType(uint32_t code, Base** out) override {
    if (out == nullptr) return kResultRefused;
    *out = nullptr;
    if (code != Code && code != kTypeBase) return kResultRefused;
    *out = this;
    Addref();
    return kResultOk;
  }

  uint32_t Addref() override {
    const uint32_t count = count_.fetch_add(1) + 1;
    trace(Code, "Addref", int(count));
    return kResultOk;
  }

  uint32_t Release() override {
    uint32_t count = count_.load();
    do {
      if (count == 0) return 0;
    } while (!count_.compare_exchange_weak(count, count - 1));
    --count;
    if (count != 0) {
      trace(Code, "Release", int(count));
      return count;
    }
    trace(Code, "destroyed", -1);
    delete this;
    return 0;
  }

  virtual ~CBaseImpl() = default;

 private:
  std::atomic<uint32_t> count_{1};
};

class CStringValue : public CBaseImpl<StringValue, kTypeString> {
 public:
  explicit CStringValue(std::string text) : text_(std::move(text)) {}
  uint32_t GetValue(char* buffer, uint32_t* length) override;

 private:
  const std::string text_;
};

template <class Integer, class Interface, uint32_t Code>
class CIntegerValue : public CBaseImpl<Interface, Code> {
 public:
  explicit CIntegerValue(Integer value) : value_(value) {}
  uint32_t GetValue(Integer* out) override {
    if (out == nullptr) return kResultRefused;
    *out = value_;
    return kResultOk;
  }

 private:
  const Integer value_;
};

using CSignedValue = CIntegerValue<int32_t, SignedInt32Value, kTypeSigned>;
using CUnsignedValue = CIntegerValue<uint32_t, UnsignedInt32Value, kTypeUnsigned>;

}  // namespace KVD

// Owns one reference of a library object.
class KVDPtr {
 public:
  KVDPtr() = default;
  // Adds a reference to what it is given.
  explicit KVDPtr(KVD::Base* object) : object_(object) {
    if (object_ != nullptr) object_->Addref();
  }
  KVDPtr(const KVDPtr& other) : KVDPtr(other.object_) {}
  KVDPtr(KVDPtr&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  KVDPtr& operator=(KVDPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~KVDPtr() { clear(); }

  void clear() {
    KVD::Base* object = object_;
    object_ = nullptr;
    if (object != nullptr) object->Release();
  }

  KVD::Base* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // The object as one of its interfaces; the caller knows which it is.
  template <class Interface>
  Interface* as() const {
    return static_cast<Interface*>(object_);
  }
  // The slot for a library call's out-parameter: cleared first, and what the
  // library stores there carries the reference this pointer owns.
  KVD::Base** out() {
    clear();
    return &object_;
  }
  // Takes over a reference the caller already holds.
  static KVDPtr adopt(KVD::Base* object) {
    KVDPtr ptr;
    ptr.object_ = object;
    return ptr;
  }

 private:
  KVD::Base* object_ = nullptr;
};

void makeStringValue(const std::string& text, KVD::StringValue** out);
void makeSignedValue(int value, KVD::SignedInt32Value** out);
void makeUnsignedValue(unsigned value, KVD::UnsignedInt32Value** out);
// The same, already held.
KVDPtr makeStringValue(const std::string& text);

// The text of a string value, up to its first NUL; empty for anything else.
std::string readStringValue(KVDPtr value);
// Readers that ask the object for the type first; false when it is refused.
bool readValueAs(const KVDPtr& value, std::string& out);
bool readValueAs(const KVDPtr& value, int32_t& out);
bool readValueAs(const KVDPtr& value, uint32_t& out);

// Slot 3 of the library's enumerators.
class KVDEnumerator : public KVD::Base {
 public:
  virtual uint32_t Next(KVD::Base** item) = 0;

 protected:
  ~KVDEnumerator() = default;
};

// Appends the enumerator's items in order until Next gives anything but 0,
// then lets the enumerator go.
void collectEnumerator(KVDPtr enumerator, std::vector<KVDPtr>& items);
// The object's content-item interface; null when refused.
KVDPtr queryContentItem(KVDPtr object);
