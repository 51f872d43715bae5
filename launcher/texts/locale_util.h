// The locale table: every locale the suite knows, with its Windows language
// identifier and abbreviation. A locale's index is its row number.
#pragma once

#include <cstdint>
#include <string>

struct LocaleInfo {
  uint32_t langId;           // Windows language identifier (0x0409 for en_us)
  const char* abbreviation;  // Windows three-letter language abbreviation
  const char* shortCode;     // lower case, language "_" region
  const char* fullCode;      // the short code with the script where there is one
};

// Rows in the table, the first and last of them empty.
constexpr unsigned kLocaleRowCount = 208;
// The row of en_us, whose texts are the literals' defaults.
constexpr unsigned kEnUsLocaleIndex = 58;

// The row of the first locale whose short code equals `code` byte for byte.
// Throws std::runtime_error "Invalid locale string in locale/LocaleUtil".
unsigned localeIndex(const std::string& code);

// The row's language identifier and short code; an index above 206 throws
// std::runtime_error "Invalid locale in locale/LocaleUtil".
uint32_t localeLangId(unsigned index);
std::string localeCode(unsigned index);
const char* localeCodeText(unsigned index);

// True for ja_jp, ko_kr and the Chinese locales.
bool isEastAsianLocale(unsigned index);

// The whole row, for tests and tools; null past the table.
const LocaleInfo* localeRow(unsigned index);
