// The stand-in browser: appends its arguments, separated by blanks, as one
// line to the file named by ZERIN_BROWSER_RECORD (standard output when unset).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  const char* record = std::getenv("ZERIN_BROWSER_RECORD");
  if (record == nullptr || *record == '\0') {
    std::cout << line << '\n';
    return 0;
  }
  std::ofstream(record, std::ios::app) << line << '\n';
  return 0;
}
