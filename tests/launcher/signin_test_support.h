// Shared helpers of the sign-in record tests: the record's key as another
// program sees it, raw values written and read past the record.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/little_endian.h"

namespace signintest {

namespace reg = platform::registry;

inline constexpr char16_t kRecordKey[] = u"software\\zerin\\Kivra";

inline bool recordKeyExists() {
  reg::Key key;
  return reg::openKey(reg::Hive::CurrentUser, kRecordKey, reg::KEY_READ, &key) == reg::ERROR_SUCCESS;
}

// The stored value, or a value of type REG_NONE when it is missing.
inline reg::Value rawValue(const char* name) {
  reg::Value value;
  reg::Key key;
  if (reg::openKey(reg::Hive::CurrentUser, kRecordKey, reg::KEY_READ, &key) != reg::ERROR_SUCCESS) return value;
  if (key.read(std::string_view(name), &value) != reg::ERROR_SUCCESS) return reg::Value{};
  return value;
}

inline void storeRaw(const char* name, uint32_t type, const std::vector<uint8_t>& bytes) {
  reg::Key key;
  ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, kRecordKey, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
  ASSERT_EQ(key.set(std::string_view(name), type, bytes.data(), static_cast<uint32_t>(bytes.size())),
            reg::ERROR_SUCCESS);
}

inline QString rawText(const char* name) {
  const reg::Value value = rawValue(name);
  const std::u16string text = reg::textOf(value.data);
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::vector<uint8_t> bytesOfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when the text shows in the bytes as UTF-16LE or as UTF-8.
inline bool holdsInTheClear(const std::vector<uint8_t>& bytes, const QString& text) {
  auto contains = [&](const std::vector<uint8_t>& needle) {
    return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
  };
  std::vector<uint8_t> utf16;
  for (const QChar c : text) testsupport::put16(utf16, c.unicode());
  const QByteArray utf8 = text.toUtf8();
  return contains(utf16) || contains(std::vector<uint8_t>(utf8.begin(), utf8.end()));
}

}  // namespace signintest
