// The main of a benchmark program with a --summary mode: the summary prints
// the program's rows of bench/compare.sh's table; otherwise the Google
// Benchmark functions run as usual.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>

namespace benchsupport {

inline int runBenchmarksOrSummary(int argc, char** argv, int (*summary)()) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--summary") == 0) return summary();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace benchsupport
