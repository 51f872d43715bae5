// Buffers, the process-wide conversion and comparison hooks and their
// built-ins on the platform's code-page conversion.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "dictionary/byte_run_value.h"
#include "platform/codepage.h"

namespace vandrel_private {

ByteRunValue* ByteRunValue::Allocate(size_t count) {
  // Rejects any count for which sizeof(ByteRunValue) plus (count + 1) units would overflow size_t,
  // before anything is allocated.
  if (count > (SIZE_MAX - sizeof(ByteRunValue)) / sizeof(char16_t) - 1) throw std::bad_alloc();
  void* memory = ::operator new(sizeof(ByteRunValue) + (count + 1) * sizeof(char16_t));
  // The object and its units share one block, which the class's operator delete frees.
  auto* value = new (memory) ByteRunValue(count);
  const_cast<char16_t*>(value->Units())[count] = u'\0';
  return value;
}

ByteRunValue* ByteRunValue::Make(const char16_t* units, size_t count) {
  ByteRunValue* value = Allocate(count);
  // Skipping the copy for zero units lets Empty pass a null pointer.
  if (count > 0) std::memcpy(const_cast<char16_t*>(value->Units()), units, count * sizeof(char16_t));
  return value;
}

ByteRunValue* ByteRunValue::FromBytes(const void* bytes, size_t byteLength) {
  return Make(static_cast<const char16_t*>(bytes), byteLength / 2);
}

ByteRunValue* ByteRunValue::Empty() {
  // Holds a reference of its own that is never released.
  static ByteRunValue* const empty = [] {
    ByteRunValue* value = Make(nullptr, 0);
    value->AddRef();
    return value;
  }();
  return empty;
}

void CheckShared(const ByteRunValue* buffer) {
  // A count of zero or below means no holder has added a reference, as with a buffer fresh from
  // Make.
  if (buffer == nullptr || buffer->RefCount() <= 0)
    throw vandrel::KlErrException(vandrel::KlErrException::kBadParameter);
}

}  // namespace vandrel_private

namespace vandrel {
namespace {

constexpr int kOk = 0;
// The exception codes as ints, so that the built-in hooks return them and ConvertMultibyte throws
// them back unchanged.
constexpr int kBuff = static_cast<int>(KlErrException::kBufferTooSmall);
constexpr int kHuh = static_cast<int>(KlErrException::kConversionFailed);

unsigned codePageOf(const int* options) {
  // An option word of 1 selects UTF-8; a null pointer or any other value selects the ANSI code
  // page.
  return (options != nullptr && *options == 1) ? platform::codepage::kUtf8 : platform::codepage::kAnsi;
}

int errorOf(platform::codepage::Status status) {
  // Only a buffer-too-small status keeps its own code; every other failure becomes a conversion
  // failure.
  return status == platform::codepage::Status::insufficientBuffer ? kBuff : kHuh;
}

int builtInToWideSize(const char* bytes, int byteCount, unsigned* unitCount, const int* options) {
  // A byte count of zero or below is measured as empty.
  const auto r =
      platform::codepage::multiByteToWideSize(codePageOf(options), {bytes, byteCount > 0 ? size_t(byteCount) : 0});
  *unitCount = static_cast<unsigned>(r.count);
  return kOk;
}

int builtInToWide(const char* bytes, int byteCount, char16_t* units, int unitCapacity, const int* options) {
  // With nothing to convert, success is returned without touching units, even when units is null.
  if (byteCount <= 0) return kOk;
  if (units == nullptr) return kBuff;
  const auto r =
      platform::codepage::multiByteToWide(codePageOf(options), {bytes, size_t(byteCount)}, units, unitCapacity);
  return r.ok() ? kOk : errorOf(r.status);
}

int builtInToMultiSize(const char16_t* units, int unitCount, int* byteCount, const int* options) {
  const auto r =
      platform::codepage::wideToMultiByteSize(codePageOf(options), {units, unitCount > 0 ? size_t(unitCount) : 0});
  *byteCount = r.count + 1;
  return kOk;
}

int builtInToMulti(const char16_t* units, int unitCount, char* bytes, int byteCapacity, int* written,
                   const int* options) {
  *written = 0;
  if (unitCount <= 0) return kOk;
  if (bytes == nullptr) return kBuff;
  const auto r =
      platform::codepage::wideToMultiByte(codePageOf(options), {units, size_t(unitCount)}, bytes, byteCapacity);
  if (!r.ok()) return errorOf(r.status);
  *written = r.count;
  return kOk;
}

// Process-wide hooks start as the built-ins; the setters below replace them.
MultibyteToWideSizeHook g_toWideSize = builtInToWideSize;
MultibyteToWideHook g_toWide = builtInToWide;
WideToMultibyteSizeHook g_toMultiSize = builtInToMultiSize;
WideToMultibyteHook g_toMulti = builtInToMulti;
CompareHook g_compare = CompareUnits;
const int* g_defaultOptions = nullptr;

}  // namespace

int CompareUnits(const char16_t* a, int aCount, const char16_t* b, int bCount) {
  int i = 0;
  while (i < aCount && i < bCount && a[i] == b[i]) ++i;
  // When one run is a prefix of the other, the result is the difference in lengths. Example: "ab"
  // against "abc" stops at i = 2 and returns -1.
  if (i == aCount || i == bCount) return (aCount - i) - (bCount - i);
  // Units are compared as unsigned 16-bit values.
  return static_cast<int>(static_cast<uint16_t>(a[i])) - static_cast<int>(static_cast<uint16_t>(b[i]));
}

void SetConverters(MultibyteToWideSizeHook toWideSize, MultibyteToWideHook toWide, WideToMultibyteSizeHook toMultiSize,
                   WideToMultibyteHook toMulti) {
  // Each null argument restores its own built-in, independently of the others.
  g_toWideSize = toWideSize ? toWideSize : builtInToWideSize;
  g_toWide = toWide ? toWide : builtInToWide;
  g_toMultiSize = toMultiSize ? toMultiSize : builtInToMultiSize;
  g_toMulti = toMulti ? toMulti : builtInToMulti;
}

void SetCompareFunction(CompareHook compare) { g_compare = compare ? compare : CompareUnits; }

// The compare hook plays no part in this test.
bool UsingBuiltInConverters() {
  return g_toWideSize == builtInToWideSize && g_toWide == builtInToWide && g_toMultiSize == builtInToMultiSize &&
         g_toMulti == builtInToMulti;
}

// The pointer itself is stored, so the int it points to must outlive every conversion that falls
// back to it.
void SetDefaultConversionOptions(const int* options) { g_defaultOptions = options; }
const int* DefaultConversionOptions() { return g_defaultOptions; }

}  // namespace vandrel

namespace vandrel_private {

const int* ResolveOptions(const int* options) { return options != nullptr ? options : vandrel::g_defaultOptions; }

int CallCompare(const char16_t* a, int aCount, const char16_t* b, int bCount) {
  return vandrel::g_compare(a, aCount, b, bCount);
}

int CallWideToMultibyteSize(const char16_t* units, int unitCount, int* byteCount, const int* options) {
  return vandrel::g_toMultiSize(units, unitCount, byteCount, ResolveOptions(options));
}

int CallWideToMultibyte(const char16_t* units, int unitCount, char* bytes, int byteCapacity, int* written,
                        const int* options) {
  return vandrel::g_toMulti(units, unitCount, bytes, byteCapacity, written, ResolveOptions(options));
}

void ConvertMultibyte(const char* bytes, size_t byteCount, UnitBuffer& buffer, const int* options) {
  options = ResolveOptions(options);
  // count is reset first, so an empty input or a thrown error leaves the buffer reporting no units
  // in use.
  buffer.count = 0;
  if (byteCount == 0) return;
  // The hooks take int counts, so anything above INT_MAX fails before a hook is called.
  if (byteCount > static_cast<size_t>(INT_MAX))
    throw vandrel::KlErrException(vandrel::KlErrException::kConversionFailed);
  const int count = static_cast<int>(byteCount);
  unsigned needed = 0;
  int rc = vandrel::g_toWideSize(bytes, count, &needed, options);
  if (rc != 0) throw vandrel::KlErrException(static_cast<uint32_t>(rc));
  if (needed > static_cast<unsigned>(INT_MAX))
    throw vandrel::KlErrException(vandrel::KlErrException::kConversionFailed);
  size_t capacity = buffer.units.size();
  if (capacity < needed) {
    // Grow by half at least, and always far enough for this conversion.
    capacity = std::max<size_t>(needed, capacity + capacity / 2);
    buffer.units.resize(capacity);
  }
  const int unitCapacity = static_cast<int>(std::min<size_t>(capacity, INT_MAX));
  rc = vandrel::g_toWide(bytes, count, buffer.units.data(), unitCapacity, options);
  if (rc != 0) throw vandrel::KlErrException(static_cast<uint32_t>(rc));
  // Capacity is at least needed after the growth step, so this is needed.
  buffer.count = std::min<size_t>(needed, capacity);
}

std::u16string ConvertMultibyte(std::string_view bytes, const int* options) {
  UnitBuffer buffer;
  // If no more than one unit comes from each byte, ConvertMultibyte never has to grow the buffer.
  buffer.units.resize(bytes.size());  // one unit per byte to start with
  ConvertMultibyte(bytes.data(), bytes.size(), buffer, options);
  // Shrinks the buffer to the units actually converted.
  buffer.units.resize(buffer.count);
  return std::move(buffer.units);
}

}  // namespace vandrel_private
