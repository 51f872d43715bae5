/*
 * Implements the trace sink, our string value's length-then-copy protocol and the helpers that
 * make and read values. The factories hand back objects whose count already starts at one. Every
 * reader first asks the object for the wanted type through QueryType and only then reads, so a
 * foreign or mismatched object yields false or empty rather than a wrong cast.
 */
#include "launcher/content/kvd/kvd_values.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/never_destroyed.h"

namespace KVD {

namespace {

// Never destroyed: a thread that traces while the process exits still finds
// them.
struct Trace {
  // Held while the sink runs as well, so each line is passed on whole and a sink that has been
  // replaced is not called afterwards.
  std::mutex mutex;
  TraceSink sink;
};

Trace& traceState() {
  static platform::NeverDestroyed<Trace> state;
  return *state;
}

}  // namespace

void setTraceSink(TraceSink sink) {
  Trace& state = traceState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.sink = std::move(sink);
}

void trace(uint32_t code, const char* what, int count) {
  Trace& state = traceState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (!state.sink) return;
  char line[96];
  // The highest byte comes first, as in fourCharCode, so the string type code prints as 'bStr'.
  const char c0 = char(code >> 24), c1 = char(code >> 16), c2 = char(code >> 8), c3 = char(code);
  if (count < 0) std::snprintf(line, sizeof line, "Object of type :'%c%c%c%c'  %s.\n", c0, c1, c2, c3, what);
  else std::snprintf(line, sizeof line, "Object of type :'%c%c%c%c'  %s : %d.\n", c0, c1, c2, c3, what, count);
  state.sink(line);
}

uint32_t CStringValue::GetValue(char* buffer, uint32_t* length) {
  if (length == nullptr) return kResultRefused;
  // The text plus its NUL: "tql" needs 4.
  const uint32_t needed = uint32_t(text_.size()) + 1;
  const bool fits = buffer != nullptr && *length >= needed;
  *length = needed;
  // A null buffer or a short length still reports the size needed; readStringValue probes with
  // exactly that.
  if (!fits) return kResultBuffer;
  std::memcpy(buffer, text_.c_str(), needed);
  return kResultOk;
}

}  // namespace KVD

void makeStringValue(const std::string& text, KVD::StringValue** out) { *out = new KVD::CStringValue(text); }
void makeSignedValue(int value, KVD::SignedInt32Value** out) { *out = new KVD::CSignedValue(value); }
void makeUnsignedValue(unsigned value, KVD::UnsignedInt32Value** out) { *out = new KVD::CUnsignedValue(value); }

KVDPtr makeStringValue(const std::string& text) {
  KVD::StringValue* value = nullptr;
  makeStringValue(text, &value);
  // adopt, not the constructor: the new object already counts one, and KVDPtr(value) would raise
  // it to two.
  return KVDPtr::adopt(value);
}

std::string readStringValue(KVDPtr value) {
  if (!value) return {};
  auto* text = value.as<KVD::StringValue>();
  uint32_t length = 0;
  // The probe must answer kResultBuffer with a non-zero length; any other answer reads as empty.
  if (text->GetValue(nullptr, &length) != KVD::kResultBuffer || length == 0) return {};
  const auto buffer = std::make_unique<char[]>(length);
  uint32_t size = length;
  if (text->GetValue(buffer.get(), &size) != KVD::kResultOk) return {};
  // Stops at the first NUL and never reads past the buffer.
  return std::string(buffer.get(), strnlen(buffer.get(), length));
}

namespace {

KVDPtr queryType(const KVDPtr& value, uint32_t code) {
  KVDPtr typed;
  // A successful QueryType stores a reference that typed then owns; a refused type leaves typed
  // null.
  if (value) value.get()->QueryType(code, typed.out());
  return typed;
}

}  // namespace

bool readValueAs(const KVDPtr& value, std::string& out) {
  const KVDPtr typed = queryType(value, KVD::kTypeString);
  if (!typed) return false;
  // True even when the text turns out empty.
  out = readStringValue(typed);
  return true;
}

bool readValueAs(const KVDPtr& value, int32_t& out) {
  const KVDPtr typed = queryType(value, KVD::kTypeSigned);
  return typed && typed.as<KVD::SignedInt32Value>()->GetValue(&out) == KVD::kResultOk;
}

bool readValueAs(const KVDPtr& value, uint32_t& out) {
  const KVDPtr typed = queryType(value, KVD::kTypeUnsigned);
  return typed && typed.as<KVD::UnsignedInt32Value>()->GetValue(&out) == KVD::kResultOk;
}

void collectEnumerator(KVDPtr enumerator, std::vector<KVDPtr>& items) {
  if (!enumerator) return;
  auto* next = enumerator.as<KVDEnumerator>();
  for (;;) {
    KVDPtr item;
    // A library that says yes but gives nothing would keep this loop going.
    if (next->Next(item.out()) != KVD::kResultOk || !item) break;
    items.push_back(std::move(item));
  }
}

KVDPtr queryContentItem(KVDPtr object) { return queryType(object, KVD::kTypeContentItem); }
