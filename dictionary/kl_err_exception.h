// The dictionary library's one exception type.
#pragma once

#include <cstdint>
#include <exception>

namespace vandrel {

// Carries a four-character code, the first character in the most significant
// byte. Thrown by value.
class KlErrException : public std::exception {
 public:
  static constexpr uint32_t kBufferTooSmall = 0x42554646;    // 'BUFF'
  static constexpr uint32_t kConversionFailed = 0x6875683F;  // 'huh?'
  static constexpr uint32_t kBadParameter = 0x5041524D;      // 'PARM'

  explicit KlErrException(uint32_t code) noexcept;

  uint32_t Code() const noexcept { return code_; }
  // The code as its four characters.
  const char* what() const noexcept override { return text_; }

 private:
  uint32_t code_;
  char text_[5];
};

}  // namespace vandrel
