// Catches what the platform layer reports to the user (platform/problems)
// for the life of the object, instead of the error output, so that a test
// can count the reports.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/problems.h"

namespace testsupport {

class ProblemReports {
 public:
  ProblemReports() {
    {
      std::lock_guard<std::mutex> lock(mutex());
      texts().clear();
    }
    // Not under the lock above: the layer calls the sink under its own.
    previous_ = platform::problems::setSink(&keep);
  }
  ~ProblemReports() { platform::problems::setSink(previous_); }
  ProblemReports(const ProblemReports&) = delete;
  ProblemReports& operator=(const ProblemReports&) = delete;

  // How many reports hold every one of `parts`.
  static size_t count(const std::vector<std::string>& parts) {
    std::lock_guard<std::mutex> lock(mutex());
    return static_cast<size_t>(std::count_if(texts().begin(), texts().end(), [&](const std::string& text) {
      return std::all_of(parts.begin(), parts.end(),
                         [&](const std::string& part) { return text.find(part) != std::string::npos; });
    }));
  }
  static size_t total() {
    std::lock_guard<std::mutex> lock(mutex());
    return texts().size();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& texts() {
    static std::vector<std::string> all;
    return all;
  }
  static void keep(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex());
    texts().push_back(text);
  }

  platform::problems::Sink previous_ = nullptr;
};

}  // namespace testsupport
