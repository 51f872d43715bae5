// Writes a small valid SWF movie for tests and the demo.
//
//   mirswf OUT.swf WIDTH HEIGHT [--rate FPS] [--frames N] [--background RRGGBB]
//          [--no-background] [--compressed]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "standins/mirplay/swf.h"

namespace {

// Prints the usage to standard error and returns exit status 2, which main returns for every bad
// or incomplete argument.
int usage() {
  std::fprintf(stderr,
               "usage: mirswf OUT.swf WIDTH HEIGHT [--rate FPS] [--frames N] [--background RRGGBB]\n"
               "              [--no-background] [--compressed]\n");
  return 2;
}

// Accepts only a whole decimal number inside low..high: it fails when nothing is read or anything
// follows the digits. For a 1..8191 width, both "12x" and "0" fail.
bool toLong(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  *value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && *value >= low && *value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  mirswf::MovieOptions options;
  long width = 0, height = 0;
  if (!toLong(argv[2], 1, 8191, &width) || !toLong(argv[3], 1, 8191, &height)) return usage();
  options.width = static_cast<int>(width);
  options.height = static_cast<int>(height);
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that takes a value matches only when a value follows it. "--rate" as the last
    // argument falls through to the final else and prints the usage.
    const bool hasValue = i + 1 < argc;
    if (option == "--rate" && hasValue) {
      char* end = nullptr;
      options.frameRate = std::strtod(argv[++i], &end);
      // Trailing characters fail, so "30fps" is refused, and the rate must lie in (0, 255].
      if (*end != '\0' || options.frameRate <= 0 || options.frameRate > 255) return usage();
    } else if (option == "--frames" && hasValue) {
      long frames = 0;
      if (!toLong(argv[++i], 1, 65535, &frames)) return usage();
      options.frameCount = static_cast<uint16_t>(frames);
    } else if (option == "--background" && hasValue) {
      const char* text = argv[++i];
      char* end = nullptr;
      const unsigned long rgb = std::strtoul(text, &end, 16);
      // The whole text must be six characters that strtoul reads to the end, so "ff8800" passes
      // while "fff" or "#ff8800" fails.
      if (std::strlen(text) != 6 || *end != '\0') return usage();
      options.hasBackground = true;
      // For example, ff8800 gives red 255, green 136 and blue 0; each cast keeps the low byte of
      // its shift.
      options.red = static_cast<uint8_t>(rgb >> 16);
      options.green = static_cast<uint8_t>(rgb >> 8);
      options.blue = static_cast<uint8_t>(rgb);
    } else if (option == "--no-background") {
      options.hasBackground = false;
    } else if (option == "--compressed") {
      options.compressed = true;
    } else {
      return usage();
    }
  }
  // A write failure exits with 1, which tells it apart from 2 for bad usage.
  if (!mirswf::writeMovieFile(argv[1], options)) {
    std::fprintf(stderr, "mirswf: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
