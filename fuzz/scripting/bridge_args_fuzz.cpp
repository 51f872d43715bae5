// The script bridge's value conversion: values decoded from the input travel
// from C++ into a script, as the arguments of a live object's method, and
// back as its result; they must arrive unchanged. Number texts and UTF-8
// texts are checked both ways on the side.
//
// Input: a list of tagged values. Tag byte % 8: 0 undefined, 1 null,
// 2 boolean (next byte), 3 number (next 8 bytes), 4 string (count byte, then
// that many UTF-16 units of 2 bytes), 5 start an array, 6 end an array,
// 7 UTF-8 text (count byte, then bytes) checked through the string type.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "scripting/engine.h"
#include "scripting/live_object.h"

namespace {

class Echo : public RiRuru::LiveComponent {
 public:
  Echo() : LiveComponent(u"Echo") { setPropertyManager(&manager_); }
  int call(int32_t, const RiRuru::Array& args, RiRuru::Variant& result) override {
    result = args;
    return 0;
  }

 private:
  const RiRuru::PropertyEntry table_[2] = {{"echo", 1, RiRuru::kPropMethod, "Collection"}, {nullptr, 0, 0, nullptr}};
  RiRuru::LivePropertyManager manager_{table_};
};

using Reader = fuzzsupport::ByteReader;

constexpr int kMaxDepth = 30;  // below the bridge's copy depth, so arrays come back whole

RiRuru::Array readArray(Reader& in, int depth);

bool readValue(Reader& in, int depth, RiRuru::Variant& value, bool& endOfArray) {
  endOfArray = false;
  switch (in.byte() % 8) {
    case 0: value = RiRuru::Variant(); return true;
    case 1: value = RiRuru::Variant::null(); return true;
    case 2: value = RiRuru::Variant(in.byte() % 2 == 1); return true;
    case 3: {
      uint8_t raw[8];
      for (uint8_t& b : raw) b = in.byte();
      double d;
      std::memcpy(&d, raw, sizeof d);
      value = RiRuru::Variant(d);
      return true;
    }
    case 4: {
      std::u16string text;
      for (int n = in.byte(); n > 0; --n) text += static_cast<char16_t>(in.byte() | (in.byte() << 8));
      value = RiRuru::Variant(RiRuru::String(text));
      return true;
    }
    case 5:
      if (depth >= kMaxDepth) return false;
      value = RiRuru::Variant(readArray(in, depth + 1));
      return true;
    case 6: endOfArray = true; return false;
    default: {
      std::string bytes;
      for (int n = in.byte(); n > 0; --n) bytes += static_cast<char>(in.byte());
      const RiRuru::String text = RiRuru::String::fromUtf8(bytes);
      // Decoding what was encoded gives the same units.
      if (!(RiRuru::String::fromUtf8(text.toUtf8()) == text)) std::abort();
      value = RiRuru::Variant(text);
      return true;
    }
  }
}

RiRuru::Array readArray(Reader& in, int depth) {
  RiRuru::Array items;
  while (in.more() && items.size() < 64) {
    RiRuru::Variant value;
    bool end = false;
    if (readValue(in, depth, value, end)) items.append(value);
    if (end) break;
  }
  return items;
}

bool same(const RiRuru::Variant& a, const RiRuru::Variant& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case RiRuru::Variant::Type::Number: {
      const double x = a.toNumber();
      const double y = b.toNumber();
      return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case RiRuru::Variant::Type::Array: {
      const RiRuru::Array& p = *a.getArray();
      const RiRuru::Array& q = *b.getArray();
      if (p.size() != q.size()) return false;
      for (size_t i = 0; i < p.size(); ++i) {
        if (!same(p[i], q[i])) return false;
      }
      return true;
    }
    case RiRuru::Variant::Type::Boolean: return a.toBoolean() == b.toBoolean();
    case RiRuru::Variant::Type::String: return a.toString() == b.toString();
    default: return true;
  }
}

void checkNumbers(const RiRuru::Array& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (!values[i].isNumber()) continue;
    const double d = values[i].toNumber();
    // A number's text reads back as the same number.
    const double back = RiRuru::Variant(RiRuru::numberToString(d)).toNumber();
    if (!(std::isnan(d) ? std::isnan(back) : back == d)) std::abort();
  }
}

QvScript::Engine* engine() {
  static QvScript::Engine* instance = [] {
    auto* echo = new Echo;
    QvScript::Engine* made = QvScript::Engine::createEngine();
    made->getLiveObjectAPI()->getGlobalObject()->addComponent(echo);
    echo->release();
    made->evaluate(u"function roundTrip(args) { return echo.apply(null, args); }");
    std::atexit([] { engine()->release(); });
    return made;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const RiRuru::Array args = readArray(in, 0);
  checkNumbers(args);
  RiRuru::Variant result;
  const int code = engine()->callMethod(RiRuru::Variant(), u"roundTrip", RiRuru::Array{RiRuru::Variant(args)}, result);
  if (code != 0 || !same(RiRuru::Variant(args), result)) std::abort();
  return 0;
}
