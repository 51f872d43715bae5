// The private world of one benchmark run: a temporary runtime folder for the
// mailslots and fixed ids, shared by the messaging benchmarks.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vorteltalk/system/ids.h"

namespace vtbench {

constexpr const char* kUser = "BENCH";

inline void useTemporaryRuntime() {
  static std::string folder;
  if (!folder.empty()) return;
  char pattern[] = "/tmp/vorteltalk-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  QvObjects::setPlatformIds(kUser, "B3NCHK3Y");
}

}  // namespace vtbench
