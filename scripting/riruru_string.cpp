/*
 * Implements the UTF-16 string's conversions and edits. Qt does the UTF-8 work; every other edit
 * works on the std::u16string directly. Encoder only passes through to those UTF-8 conversions.
 */
#include "scripting/riruru_string.h"

#include <QString>
#include <QStringDecoder>

namespace RiRuru {

String String::fromUtf8(std::string_view utf8) {
  // Like toUtf8, a plain conversion: a leading U+FEFF is text, not a
  // byte-order mark to drop (callers that read files drop theirs first).
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  const QString text = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
  return String(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

std::string String::toUtf8() const {
  // A raw copy: fromUtf16 would read a leading U+FEFF or U+FFFE as a
  // byte-order mark.
  const QByteArray bytes =
      QString(reinterpret_cast<const QChar*>(text_.data()), static_cast<qsizetype>(text_.size())).toUtf8();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

String String::mid(size_t from, size_t count) const {
  // A start at or past the end gives an empty string; a count that runs past the end is clamped by
  // substr.
  if (from >= text_.size()) return String();
  return String(text_.substr(from, count));
}

String String::split(char16_t c) {
  const size_t at = text_.find(c);
  if (at == npos) {
    String whole(std::move(text_));
    // A moved-from string is left in an unspecified state, so clear keeps the promise that nothing
    // is kept.
    text_.clear();
    return whole;
  }
  String before(text_.substr(0, at));
  // Example: "a,b,c" returns "a" and keeps "b,c"; the separator itself is dropped.
  text_.erase(0, at + 1);
  return before;
}

size_t String::replaceAll(const String& what, const String& with) {
  // An empty pattern would match at every position and the loop would never end.
  if (what.isEmpty()) return 0;
  size_t count = 0;
  size_t at = 0;
  while ((at = text_.find(what.text_, at)) != npos) {
    text_.replace(at, what.length(), with.text_);
    // The search resumes after the inserted text, so a replacement that contains the pattern is
    // not replaced again. Example: in "aa", replacing "a" with "aa" gives "aaaa" and a count of 2.
    at += with.length();
    ++count;
  }
  return count;
}

String String::toLower() const {
  std::u16string lower = text_;
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  return String(std::move(lower));
}

String String::trimmed() const {
  auto space = [](char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
  };
  size_t begin = 0;
  size_t end = text_.size();
  while (begin < end && space(text_[begin])) ++begin;
  while (end > begin && space(text_[end - 1])) --end;
  return String(text_.substr(begin, end - begin));
}

Encoder::Encoder(const char* name) : valid_(name && QByteArray(name).compare("UTF-8", Qt::CaseInsensitive) == 0) {}

std::string Encoder::encode(const String& text) const { return valid_ ? text.toUtf8() : std::string(); }

String Encoder::decode(std::string_view bytes) const { return valid_ ? String::fromUtf8(bytes) : String(); }

}  // namespace RiRuru
