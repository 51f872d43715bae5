// Digits, signs and white space as the string operations see them.
#include "dictionary/loquary_string.h"

namespace vandrel {
namespace {

// First unit of each run of ten decimal digits.
constexpr char16_t kDigitRuns[] = {
    0x0030, 0xFF10, 0x2070, 0x2080, 0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66,
    0x0AE6, 0x0B66, 0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20,
};

}  // namespace

signed char DigitValue(char16_t unit) {
  // Units inside the runs that are no digits.
  if (unit == 0x0BE6 || (unit >= 0x2071 && unit <= 0x2073)) return -1;
  for (const char16_t first : kDigitRuns) {
    if (unit >= first && unit <= first + 9) return static_cast<signed char>(unit - first);
  }
  switch (unit) {
    case 0x00B2: return 2;
    case 0x00B3: return 3;
    case 0x00B9: return 1;
    default: return -1;
  }
}

bool IsMinusSign(char16_t unit) {
  switch (unit) {
    case 0x002D:
    case 0x207B:
    case 0x208B:
    case 0x2212:
    case 0xFE63:
    case 0xFF0D: return true;
    default: return false;
  }
}

bool IsPlusSign(char16_t unit) {
  switch (unit) {
    case 0x002B:
    case 0x207A:
    case 0x208A:
    case 0xFE62:
    case 0xFF0B: return true;
    default: return false;
  }
}

bool IsWhiteSpace(char16_t unit) {
  return (unit >= 0x0009 && unit <= 0x000D) || unit == 0x0020 || unit == 0x00A0 || (unit >= 0x2000 && unit <= 0x200B) ||
         unit == 0x2028 || unit == 0x2029 || unit == 0x3000 || unit == 0xFEFF;
}

}  // namespace vandrel
