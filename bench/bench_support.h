// Small pieces the benchmark programs share.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace benchsupport {

// The median the programs report: the middle value, or the mean of the two
// middle values of an even count; 0 for no values.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The folder of the running program, where the build puts the programs a
// benchmark starts.
inline std::string binFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// The arguments of a program timed in rounds: "[--summary] [rounds]". The
// summary prints only the program's rows of bench/compare.sh's table.
struct RoundsArguments {
  bool summary = false;
  int rounds = 10;
};

inline RoundsArguments roundsArguments(int argc, char** argv, int defaultRounds = 10) {
  RoundsArguments a;
  a.summary = argc > 1 && std::strcmp(argv[1], "--summary") == 0;
  const int first = a.summary ? 2 : 1;
  a.rounds = argc > first ? std::max(1, std::atoi(argv[first])) : defaultRounds;
  return a;
}

}  // namespace benchsupport
