// The base library's exception types: a failing system call is reported as
// Ks::ExSystem, carrying the system error code and the place of the call.
#pragma once

#include <exception>
#include <string>

namespace Ks {

// Root of the base library's exceptions.
class Exception : public std::exception {
 public:
  explicit Exception(std::string description);
  ~Exception() override;

  const char* what() const noexcept override;

 private:
  std::string description_;
};

// A system error code. Default construction takes the error of the system
// call that just failed (errno), the way the callers use it right after a
// failing call.
class ErrorCode {
 public:
  ErrorCode();
  explicit ErrorCode(int value);

  int value() const { return value_; }
  // The system's text for the code.
  std::string text() const;

 private:
  int value_;
};

// Where an exception was raised: a source name and a line.
class ExWhere {
 public:
  ExWhere(std::string sourceName, int line);

  const std::string& sourceName() const { return sourceName_; }
  int line() const { return line_; }

 private:
  std::string sourceName_;
  int line_;
};

// A failing system call.
class ExSystem : public Exception {
 public:
  ExSystem(const ErrorCode& code, const ExWhere& where);
  ~ExSystem() override;

  const ErrorCode& code() const { return code_; }
  const ExWhere& where() const { return where_; }

 private:
  ErrorCode code_;
  ExWhere where_;
};

}  // namespace Ks
