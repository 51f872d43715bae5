// The code-page conversions on outside text. The input is read both as bytes
// (UTF-8 and Windows-1252) and as UTF-16LE units. For each conversion:
// - the size query answers what the conversion writes, and a buffer one
//   element short is refused as too small without a write past its end;
// - strict conversion succeeds exactly when the C library's iconv accepts
//   the text too, and then agrees with the replacing one;
// - what converts strictly converts back to the same text; UTF-8 read with
//   replacements is well-formed and so converts back and forth unchanged.
#include <iconv.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace {

namespace cp = platform::codepage;

// iconv's strict conversion, or nothing when it refuses the text.
std::optional<std::string> iconvConvert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  std::string out(in.size() * 4 + 16, '\0');
  char* source = const_cast<char*>(in.data());
  size_t left = in.size();
  char* target = out.data();
  size_t room = out.size();
  const size_t done = iconv(cd, &source, &left, &target, &room);
  iconv_close(cd);
  if (done == static_cast<size_t>(-1) || left != 0) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

std::string_view bytesOf(std::u16string_view units) {
  return {reinterpret_cast<const char*>(units.data()), units.size() * 2};
}

std::u16string unitsOf(std::string_view bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return units;
}

// Size query, conversion into exactly that room, and into one element less,
// each into a buffer of exactly its capacity.
template <typename Out, typename In, typename SizeFn, typename ConvertFn>
std::optional<std::basic_string<Out>> convert(unsigned codePage, In in, unsigned flags, SizeFn sizeOf,
                                              ConvertFn convertInto) {
  const cp::Result size = sizeOf(codePage, in, flags);
  if (!size.ok()) {
    if (size.count != 0 || size.status != cp::Status::noTranslation) std::abort();
    return std::nullopt;
  }
  if (in.empty() != (size.count == 0)) std::abort();
  std::unique_ptr<Out[]> exact(new Out[size.count]);
  const cp::Result done = convertInto(codePage, in, exact.get(), size.count, flags);
  if (!done.ok() || done.count != size.count) std::abort();
  if (size.count > 0) {
    // A new[] of no elements is still a buffer, so the conversion runs.
    std::unique_ptr<Out[]> shorter(new Out[size.count - 1]);
    const cp::Result refused = convertInto(codePage, in, shorter.get(), size.count - 1, flags);
    if (refused.status != cp::Status::insufficientBuffer || refused.count != 0) std::abort();
  }
  return std::basic_string<Out>(exact.get(), static_cast<size_t>(size.count));
}

std::optional<std::u16string> toWide(unsigned codePage, std::string_view bytes, unsigned flags) {
  auto result = convert<char16_t>(codePage, bytes, flags, cp::multiByteToWideSize, cp::multiByteToWide);
  std::u16string whole;
  if (cp::toUtf16(codePage, bytes, whole, flags) != result.has_value()) std::abort();
  if (result && whole != *result) std::abort();
  if (!result && !whole.empty()) std::abort();
  return result;
}

std::optional<std::string> toMulti(unsigned codePage, std::u16string_view units, unsigned flags) {
  auto result = convert<char>(codePage, units, flags, cp::wideToMultiByteSize, cp::wideToMultiByte);
  std::string whole;
  if (cp::fromUtf16(codePage, units, whole, flags) != result.has_value()) std::abort();
  if (result && whole != *result) std::abort();
  if (!result && !whole.empty()) std::abort();
  return result;
}

bool hasLoneSurrogate(std::u16string_view units) {
  for (size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

void checkUtf8(std::string_view bytes) {
  const auto strict = toWide(cp::kUtf8, bytes, cp::kFailOnInvalid);
  const auto replaced = toWide(cp::kUtf8, bytes, cp::kReplaceInvalid);
  if (!replaced) std::abort();
  const auto reference = iconvConvert("UTF-16LE", "UTF-8", bytes);
  if (strict.has_value() != reference.has_value()) std::abort();
  if (strict) {
    if (bytesOf(*strict) != *reference || *strict != *replaced) std::abort();
    if (toMulti(cp::kUtf8, *strict, cp::kFailOnInvalid) != std::string(bytes)) std::abort();
  }
  // Replacements leave well-formed text, which goes back and forth unchanged.
  if (hasLoneSurrogate(*replaced)) std::abort();
  const auto again = toMulti(cp::kUtf8, *replaced, cp::kFailOnInvalid);
  if (!again || toWide(cp::kUtf8, *again, cp::kFailOnInvalid) != *replaced) std::abort();
}

void checkAnsi(std::string_view bytes) {
  // Every byte has a unit, and every unit goes back to its byte.
  const auto units = toWide(cp::kAnsi, bytes, cp::kFailOnInvalid);
  if (!units || units->size() != bytes.size()) std::abort();
  if (toMulti(cp::kAnsi, *units, cp::kFailOnInvalid) != std::string(bytes)) std::abort();
  // The bytes the code page defines read as iconv reads them; it knows none
  // for the five it leaves undefined.
  std::string defined;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) defined += c;
  }
  const auto reference = iconvConvert("UTF-16LE", "CP1252", defined);
  if (!reference || bytesOf(*toWide(cp::kAnsi, defined, cp::kFailOnInvalid)) != *reference) std::abort();
}

void checkUnits(std::u16string_view units) {
  const auto strict = toMulti(cp::kUtf8, units, cp::kFailOnInvalid);
  const auto replaced = toMulti(cp::kUtf8, units, cp::kReplaceInvalid);
  if (!replaced) std::abort();
  if (strict.has_value() == hasLoneSurrogate(units)) std::abort();
  if (strict) {
    const auto reference = iconvConvert("UTF-8", "UTF-16LE", bytesOf(units));
    if (!reference || *strict != *reference || *strict != *replaced) std::abort();
    if (toWide(cp::kUtf8, *strict, cp::kFailOnInvalid) != std::u16string(units)) std::abort();
  }
  // In Windows-1252 a unit converts strictly when iconv finds a byte for it
  // (or it is one of the five control units that stand for the undefined
  // bytes), and then comes back as itself.
  const auto ansi = toMulti(cp::kAnsi, units, cp::kFailOnInvalid);
  const auto ansiReplaced = toMulti(cp::kAnsi, units, cp::kReplaceInvalid);
  if (!ansiReplaced) std::abort();
  std::u16string defined;
  for (const char16_t u : units) {
    if (u != 0x81 && u != 0x8D && u != 0x8F && u != 0x90 && u != 0x9D) defined += u;
  }
  if (ansi.has_value() != iconvConvert("CP1252", "UTF-16LE", bytesOf(defined)).has_value()) std::abort();
  if (ansi) {
    if (*ansi != *ansiReplaced || toWide(cp::kAnsi, *ansi, cp::kFailOnInvalid) != std::u16string(units)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  checkUtf8(bytes);
  checkAnsi(bytes);
  checkUnits(unitsOf(bytes));
  // Code pages other than the two are refused.
  if (cp::multiByteToWideSize(1250, bytes).status != cp::Status::invalidParameter) std::abort();
  return 0;
}
