/*
 * Implements the base exception types. ExSystem formats its message from an ErrorCode and an
 * ExWhere through describe() and hands it to Exception, whose what() returns that stored text.
 */
#include "platform/ksbase.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace Ks {
namespace {

std::string describe(const ErrorCode& code, const ExWhere& where) {
  return where.sourceName() + "(" + std::to_string(where.line()) + "): " + code.text() + " (error " +
         std::to_string(code.value()) + ")";
}

}  // namespace

Exception::Exception(std::string description) : description_(std::move(description)) {}

Exception::~Exception() = default;

const char* Exception::what() const noexcept { return description_.c_str(); }

// errno is read at construction, so the object must be made before any other call can change it.
ErrorCode::ErrorCode() : value_(errno) {}

ErrorCode::ErrorCode(int value) : value_(value) {}

std::string ErrorCode::text() const {
  char buffer[256] = {};
  // The GNU form returns a pointer that may or may not be the buffer.
  return strerror_r(value_, buffer, sizeof buffer);
}

ExWhere::ExWhere(std::string sourceName, int line) : sourceName_(std::move(sourceName)), line_(line) {}

ExSystem::ExSystem(const ErrorCode& code, const ExWhere& where)
    : Exception(describe(code, where)), code_(code), where_(where) {}

ExSystem::~ExSystem() = default;

}  // namespace Ks
