/*
 * Converts UTF-16 text to a narrow string in one of two code pages through the platform's
 * code-page conversion.
 */
#include "filemonitor/zasrvtext.h"

#include "platform/codepage.h"

namespace ZAsrv {

std::string toAnsi(const std::u16string& text) {
  std::string out;
  platform::codepage::fromUtf16(platform::codepage::kAnsi, text, out);
  return out;
}

std::string toUtf8(const std::u16string& text) {
  std::string out;
  platform::codepage::fromUtf16(platform::codepage::kUtf8, text, out);
  return out;
}

}  // namespace ZAsrv
