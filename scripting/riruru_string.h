// The script library's string: UTF-16 units, with UTF-8 conversion through an
// encoder. Comparisons are unit by unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace RiRuru {

class String {
 public:
  String() = default;
  String(const char16_t* text) : text_(text ? text : u"") {}
  String(std::u16string text) : text_(std::move(text)) {}
  String(const char16_t* text, size_t count) : text_(text, count) {}

  // UTF-8 text; bytes that are not UTF-8 become U+FFFD.
  static String fromUtf8(std::string_view utf8);
  std::string toUtf8() const;

  const std::u16string& text() const { return text_; }
  const char16_t* data() const { return text_.c_str(); }
  size_t length() const { return text_.size(); }
  bool isEmpty() const { return text_.empty(); }
  void clear() { text_.clear(); }

  char16_t at(size_t i) const { return text_[i]; }
  // Position of the first (or last) unit c or text, or npos.
  size_t find(char16_t c, size_t from = 0) const { return text_.find(c, from); }
  size_t find(const String& what, size_t from = 0) const { return text_.find(what.text_, from); }
  size_t findLast(char16_t c) const { return text_.rfind(c); }
  bool startsWith(const String& prefix) const { return text_.starts_with(prefix.text_); }
  bool endsWith(const String& suffix) const { return text_.ends_with(suffix.text_); }
  String mid(size_t from, size_t count = npos) const;
  String left(size_t count) const { return mid(0, count); }

  // Cuts at the first c: returns the text before it and keeps the rest after
  // it; without c, returns the whole text and keeps nothing.
  String split(char16_t c);
  // Replaces every occurrence of what by with; returns the count.
  size_t replaceAll(const String& what, const String& with);
  // ASCII letters lower-cased; other units unchanged.
  String toLower() const;
  // Leading and trailing white space (space, tab, CR, LF, FF, VT) removed.
  String trimmed() const;

  String& operator+=(const String& other) {
    text_ += other.text_;
    return *this;
  }
  String& operator+=(char16_t c) {
    text_ += c;
    return *this;
  }
  friend String operator+(String a, const String& b) { return a += b; }
  friend bool operator==(const String& a, const String& b) { return a.text_ == b.text_; }
  friend bool operator<(const String& a, const String& b) { return a.text_ < b.text_; }

  static constexpr size_t npos = std::u16string::npos;

 private:
  std::u16string text_;
};

// Text converter by encoding name; only "UTF-8" is known.
class Encoder {
 public:
  explicit Encoder(const char* name = "UTF-8");
  bool isValid() const { return valid_; }
  std::string encode(const String& text) const;
  String decode(std::string_view bytes) const;

 private:
  bool valid_ = false;
};

}  // namespace RiRuru

template <>
struct std::hash<RiRuru::String> {
  size_t operator()(const RiRuru::String& s) const noexcept { return std::hash<std::u16string>()(s.text()); }
};
