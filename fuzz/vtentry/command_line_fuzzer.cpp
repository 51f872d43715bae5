// Arbitrary arguments (NUL-separated) written into a command line must split
// back into exactly those arguments; arbitrary text must split without harm.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/system/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= input.size() && args.size() < 64) {
    size_t stop = input.find('\0', start);
    if (stop == std::string::npos) stop = input.size();
    args.push_back(input.substr(start, stop - start));
    start = stop + 1;
  }
  QvObjects::QoString line;
  for (const std::string& arg : args) QvObjects::appendCommandLineArgument(line, arg.c_str());
  if (QvObjects::splitCommandLineArguments(line.c_str()) != args) __builtin_trap();
  (void)QvObjects::splitCommandLineArguments(input.c_str());
  return 0;
}
