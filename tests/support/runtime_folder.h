// A private folder in /tmp whose path is exactly a given number of
// characters long, for runtime folders of chosen lengths; removed with the
// object.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class FolderOfLength {
 public:
  explicit FolderOfLength(size_t length) {
    std::string base = "/tmp/zrt-XXXXXX";
    if (mkdtemp(base.data()) == nullptr) return;
    base_ = base;
    if (length < base.size() + 2) return;
    path_ = base + "/" + std::string(length - base.size() - 1, 'r');
    if (mkdir(path_.c_str(), 0700) != 0) path_.clear();
  }
  ~FolderOfLength() {
    std::error_code ignored;
    if (!base_.empty()) std::filesystem::remove_all(base_, ignored);
  }
  FolderOfLength(const FolderOfLength&) = delete;
  FolderOfLength& operator=(const FolderOfLength&) = delete;

  // Empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string base_;
  std::string path_;
};

}  // namespace testsupport
