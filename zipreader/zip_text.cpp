/*
 * Converts zip text by handing it to the platform code-page routines. The two decoders return
 * whatever those routines produce in UTF-16, while the UTF-8 encoder reports failure instead of
 * substituting characters.
 */
#include "zipreader/zip_text.h"

#include "platform/codepage.h"

namespace zipreader {

using platform::codepage::kAnsi;
using platform::codepage::kUtf8;

std::u16string ansiToUtf16(const std::string& text) {
  std::u16string out;
  platform::codepage::toUtf16(kAnsi, text, out);
  return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  platform::codepage::toUtf16(kUtf8, text, out);
  return out;
}

bool utf16ToUtf8(const std::u16string& text, std::string& out) {
  return platform::codepage::fromUtf16(kUtf8, text, out, platform::codepage::kFailOnInvalid);
}

}  // namespace zipreader
