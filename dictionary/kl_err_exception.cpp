/*
 * Builds the exception's printable text from its code, replacing each non-printable byte with '?'.
 */
#include "dictionary/kl_err_exception.h"

namespace vandrel {

KlErrException::KlErrException(uint32_t code) noexcept : code_(code) {
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    text_[i] = (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  text_[4] = '\0';
}

}  // namespace vandrel
