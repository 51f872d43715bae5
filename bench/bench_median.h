// The median the benchmark programs report: the middle value, or the mean of
// the two middle values of an even count; 0 for no values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace benchsupport {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace benchsupport
