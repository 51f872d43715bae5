// Reference-counted text buffers behind LoquaryString, and the conversion
// helper that fills them from code-page bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "dictionary/loquary_string.h"

namespace vandrel_private {

class RefCountObj {
 public:
  RefCountObj(const RefCountObj&) = delete;
  RefCountObj& operator=(const RefCountObj&) = delete;

  void AddRef() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }
  // Deletes the object when this was the last reference.
  void Release() noexcept {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int RefCount() const noexcept { return count_.load(std::memory_order_acquire); }

 protected:
  RefCountObj() = default;
  virtual ~RefCountObj() = default;

 private:
  std::atomic<int> count_{0};
};

// An immutable run of UTF-16 units in machine order, followed by a NUL unit.
// Made with no references; the first holder adds the first. The units lie
// in the same allocation as the object.
class ByteRunValue final : public RefCountObj {
 public:
  static ByteRunValue* Make(const std::u16string& units) { return Make(units.data(), units.size()); }
  static ByteRunValue* Make(const char16_t* units, size_t count);
  // Units from bytes in machine order; an odd last byte is ignored.
  static ByteRunValue* FromBytes(const void* bytes, size_t byteLength);
  // The one shared empty buffer; it lives until the process ends.
  static ByteRunValue* Empty();

  const char16_t* Units() const { return reinterpret_cast<const char16_t*>(this + 1); }
  size_t Length() const { return length_; }
  std::u16string_view View() const { return {Units(), length_}; }

  // Frees what Make allocated (the object and its units in one block).
  static void operator delete(void* memory) { ::operator delete(memory); }

 private:
  explicit ByteRunValue(size_t length) : length_(length) {}
  ~ByteRunValue() override = default;
  // Room for the object, `count` units and the NUL; the units are left to
  // the caller, the NUL is written.
  static ByteRunValue* Allocate(size_t count);

  const size_t length_;
};
static_assert(sizeof(ByteRunValue) % alignof(char16_t) == 0);

// One counted reference to a buffer (the empty buffer when made empty).
class StringImpl {
 public:
  StringImpl() : StringImpl(ByteRunValue::Empty()) {}
  explicit StringImpl(ByteRunValue* value) : value_(value) { value_->AddRef(); }
  StringImpl(const StringImpl& other) : StringImpl(other.value_) {}
  StringImpl& operator=(const StringImpl& other) {
    other.value_->AddRef();
    value_->Release();
    value_ = other.value_;
    return *this;
  }
  ~StringImpl() { value_->Release(); }

  ByteRunValue* get() const { return value_; }
  std::u16string_view View() const { return value_->View(); }

 private:
  ByteRunValue* value_;
};

// Builds strings around buffers and reads them back, for the library's own use.
struct StringAccess {
  static vandrel::LoquaryString Wrap(ByteRunValue* value) { return vandrel::LoquaryString(value); }
  static vandrel::LoquaryString FromUnits(std::u16string units) { return Wrap(ByteRunValue::Make(std::move(units))); }
  static ByteRunValue* Buffer(const vandrel::LoquaryString& s) { return s.buffer_; }
  static std::u16string_view View(const vandrel::LoquaryString& s) { return s.buffer_->View(); }
};

// Throws KlErrException 'PARM' when the buffer is missing or has no
// references left.
void CheckShared(const ByteRunValue* buffer);

// A growable unit buffer: `units.size()` is its capacity, `count` the units
// in use.
struct UnitBuffer {
  std::u16string units;
  size_t count = 0;
};

// Converts code-page bytes into the buffer through the conversion hooks,
// growing it by at least half its capacity when too small. Null options
// stand for the default options. Hook errors are thrown as KlErrException.
void ConvertMultibyte(const char* bytes, size_t byteCount, UnitBuffer& buffer, const int* options);
// The same, returning the units.
std::u16string ConvertMultibyte(std::string_view bytes, const int* options);

// The options a conversion uses: the given ones, else the default options.
const int* ResolveOptions(const int* options);
// Calls into the installed hooks (options resolved first).
int CallCompare(const char16_t* a, int aCount, const char16_t* b, int bCount);
int CallWideToMultibyteSize(const char16_t* units, int unitCount, int* byteCount, const int* options);
int CallWideToMultibyte(const char16_t* units, int unitCount, char* bytes, int byteCapacity, int* written,
                        const int* options);

}  // namespace vandrel_private
