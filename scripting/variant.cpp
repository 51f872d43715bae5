/*
 * Implements the script value type and its conversions between undefined, null, boolean, number,
 * string, object and array, following script rules. toNumber and toString share the
 * text-and-number work of stringToNumber and numberToString. A live object is counted by hand: the
 * pointer constructor and copyFrom call addRef, and erase calls release; the destructor and move
 * assignment both go through erase. Script values and arrays are held by shared pointers, so
 * copies of an array variant share one Array. Moves leave the source undefined.
 */
#include "scripting/variant.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "scripting/live_object.h"

namespace RiRuru {
namespace {

bool isSpace(char16_t c) {
  // Besides ASCII white space, no-break space (0xA0), the byte-order mark (0xFEFF) and the line
  // and paragraph separators (0x2028, 0x2029) count as space, so they are trimmed from both ends
  // before a number is read.
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || c == 0xA0 || c == 0xFEFF ||
         c == 0x2028 || c == 0x2029;
}

// A string's number as a script reads it: empty or white space is 0; decimal
// with an optional exponent, "Infinity", or 0x hexadecimal; else NaN.
double stringToNumber(const String& text) {
  const std::u16string& s = text.text();
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && isSpace(s[begin])) ++begin;
  while (end > begin && isSpace(s[end - 1])) --end;
  if (begin == end) return 0;
  std::string ascii;
  for (size_t i = begin; i < end; ++i) {
    // Any unit above ASCII makes the whole text NaN; the rest is narrowed to chars for the parsers
    // below.
    if (s[i] > 0x7f) return NAN;
    ascii += static_cast<char>(s[i]);
  }
  // Hexadecimal needs at least one digit after the prefix and takes no sign: "0x" alone and
  // "-0x10" fall through to the decimal check and become NaN because of the x.
  if (ascii.size() > 2 && ascii[0] == '0' && (ascii[1] == 'x' || ascii[1] == 'X')) {
    double value = 0;
    for (size_t i = 2; i < ascii.size(); ++i) {
      const char c = ascii[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) return NAN;
      // Digits accumulate in a double, so "0x1F" gives 1*16+15 = 31, and a very long text loses
      // precision instead of wrapping.
      value = value * 16 + digit;
    }
    return value;
  }
  std::string_view body = ascii;
  bool negative = false;
  // One leading sign is taken off here and applied at the end, because the "Infinity" test and
  // from_chars are given the unsigned body.
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == "Infinity") return negative ? -INFINITY : INFINITY;
  // Only digits, one dot and an exponent; from_chars would take "inf" and "nan".
  for (char c : body) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return NAN;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // The whole body must be consumed, so "1e" stops at the e and is NaN. A lone sign leaves an
  // empty body, which from_chars would pass, so it is tested here; a lone dot is refused too.
  if (ptr != body.data() + body.size() || body.empty() || body == ".") return NAN;
  // from_chars leaves value unset when the number is out of range, so strtod reads it again:
  // "1e400" gives infinity, and a tiny exponent gives a tiny or zero value.
  if (ec == std::errc::result_out_of_range) value = std::strtod(std::string(body).c_str(), nullptr);
  return negative ? -value : value;
}

}  // namespace

// GCC 12 reports a false overlap (-Wrestrict) inside the inlined
// std::string insert that "text" + std::string makes; nothing overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
String numberToString(double value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
  if (value == 0) return u"0";
  char buffer[64];
  // Yields the shortest round-trip digits in scientific form, for example 123 as "1.23e+02" and
  // 0.5 as "5e-01"; the sign is added separately.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  const std::string sci(buffer, result.ptr);
  const size_t e = sci.find('e');
  std::string digits;
  for (size_t i = 0; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int k = static_cast<int>(digits.size());
  const int n = std::atoi(sci.c_str() + e + 1) + 1;  // the point sits after n digits
  std::string out = value < 0 ? "-" : "";
  // 123 gives digits "123", k 3 and n 3, so no zeros are added; 1e20 gives k 1 and n 21, so twenty
  // zeros follow the 1.
  if (k <= n && n <= 21) {
    out += digits + std::string(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<size_t>(n)) + "." + digits.substr(static_cast<size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0." + std::string(static_cast<size_t>(-n), '0') + digits;
  } else {
    // Everything else is written with an exponent of n - 1: 1e21 has n 22 and gives "1e+21", and
    // 1e-7 gives "1e-7".
    out += digits.substr(0, 1);
    if (k > 1) out += "." + digits.substr(1);
    out += "e";
    out += n - 1 >= 0 ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return String::fromUtf8(out);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Variant::Variant(LiveObject* object) : type_(object ? Type::Object : Type::Null), object_(object) {
  if (object_) object_->addRef();
}

Variant::Variant(const Array& array) : type_(Type::Array), array_(std::make_shared<const Array>(array)) {}

Variant::Variant(std::shared_ptr<ScriptValue> value)
    : type_(value ? Type::Object : Type::Null), script_(std::move(value)) {}

Variant::Variant(const Variant& other) { copyFrom(other); }

// Takes the object pointer without a new reference and clears it in the source, so the count is
// unchanged.
Variant::Variant(Variant&& other) noexcept
    : type_(other.type_),
      number_(other.number_),
      string_(std::move(other.string_)),
      object_(other.object_),
      script_(std::move(other.script_)),
      array_(std::move(other.array_)) {
  other.object_ = nullptr;
  other.type_ = Type::Undefined;
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy takes its own reference before the move assignment's erase releases the old value.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    erase();
    type_ = other.type_;
    number_ = other.number_;
    string_ = std::move(other.string_);
    object_ = other.object_;
    script_ = std::move(other.script_);
    array_ = std::move(other.array_);
    other.object_ = nullptr;
    other.type_ = Type::Undefined;
  }
  return *this;
}

Variant::~Variant() { erase(); }

// A default variant is undefined, so the type is set after construction.
Variant Variant::null() {
  Variant v;
  v.type_ = Type::Null;
  return v;
}

void Variant::copyFrom(const Variant& other) {
  type_ = other.type_;
  number_ = other.number_;
  string_ = other.string_;
  object_ = other.object_;
  script_ = other.script_;
  array_ = other.array_;
  if (object_) object_->addRef();
}

void Variant::erase() {
  // Every field is cleared before release is called, so during that call this variant already
  // reads as undefined and holds no pointer to the object.
  LiveObject* object = object_;
  object_ = nullptr;
  type_ = Type::Undefined;
  number_ = 0;
  string_.clear();
  script_.reset();
  array_.reset();
  if (object) object->release();
}

bool Variant::toBoolean() const {
  switch (type_) {
    case Type::Undefined:
    case Type::Null: return false;
    case Type::Boolean: return number_ != 0;
    // NaN and both zeros are false.
    case Type::Number: return number_ != 0 && !std::isnan(number_);
    case Type::String: return !string_.isEmpty();
    case Type::Object:
    case Type::Array: return true;
  }
  return false;
}

double Variant::toNumber() const {
  switch (type_) {
    case Type::Undefined: return NAN;
    case Type::Null: return 0;
    case Type::Boolean:
    case Type::Number: return number_;
    case Type::String: return stringToNumber(string_);
    // An object converts through its text: one whose text is "12" is 12, and one whose text is not
    // a number is NaN.
    case Type::Object: return stringToNumber(toString());
    // An empty array is 0, a single item converts as that item, and two or more items give NaN.
    case Type::Array: return array_->size() == 0 ? 0 : array_->size() == 1 ? array_->get(0).toNumber() : NAN;
  }
  return NAN;
}

uint32_t Variant::toUint32() const {
  const double d = toNumber();
  if (!std::isfinite(d)) return 0;
  // The value is truncated, then wrapped modulo 2^32: -1 becomes 4294967295 and 4294967297 becomes
  // 1.
  const double wrapped = std::fmod(std::trunc(d), 4294967296.0);
  return static_cast<uint32_t>(static_cast<int64_t>(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
}

// Reinterprets the unsigned value, so 4294967295 reads as -1.
int32_t Variant::toInt32() const { return static_cast<int32_t>(toUint32()); }

String Variant::toString() const {
  switch (type_) {
    case Type::Undefined: return u"undefined";
    case Type::Null: return u"null";
    case Type::Boolean: return number_ != 0 ? u"true" : u"false";
    case Type::Number: return numberToString(number_);
    case Type::String: return string_;
    case Type::Object: {
      if (object_) {
        String text;
        object_->toString(text);
        return text;
      }
      return script_ ? script_->text() : String(u"null");
    }
    case Type::Array: {
      String text;
      for (size_t i = 0; i < array_->size(); ++i) {
        if (i) text += u',';
        const Variant& item = array_->get(i);
        // Undefined and null items leave their place empty, so [1, null, "a"] reads "1,,a".
        if (item.isDefined()) text += item.toString();
      }
      return text;
    }
  }
  return String();
}

String Variant::className() const {
  if (type_ == Type::Array) return u"Array";
  if (type_ != Type::Object) return String();
  if (object_) return object_->getClassName();
  return script_ ? script_->className() : String();
}

const Variant& Array::get(size_t index) const {
  // A single shared undefined value lets a past-the-end read still return a reference.
  static const Variant undefined;
  return index < items_.size() ? items_[index] : undefined;
}

void Array::set(size_t index, const Variant& item) {
  // Writing past the end grows the array, filling the gap with undefined values.
  if (index >= items_.size()) items_.resize(index + 1);
  items_[index] = item;
}

}  // namespace RiRuru
