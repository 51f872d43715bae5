// Compiled scripts, run in order in an engine.
//
// A ".qvs" file is UTF-8 script text. A ".qvsbin" file is our compiled form:
//   bytes 0-3   "QVSB"
//   byte  4     format version, 1
//   byte  5     flags: bit 0 set when the text is zlib-compressed
//   bytes 6-7   0
//   bytes 8-11  length of the text in bytes (little-endian), at most 16 MiB
//   bytes 12-15 CRC-32 of the text (little-endian)
//   then the text, compressed or not, and nothing after it.
// A file that fails any of these checks does not compile.
#pragma once

#include <string>
#include <vector>

#include "scripting/engine.h"
#include "scripting/file_spec.h"

namespace QvScript {

// Compile result: the compiled file is damaged or not of our format.
constexpr int kErrBadCompiledScript = 19;

class ScriptContainer {
 public:
  // flag: kept for the callers; every container behaves the same.
  explicit ScriptContainer(bool flag = true);

  // Adds a script file (".qvsbin" is read as the compiled form, anything
  // else as text). A folder adds the files in it that the filter takes
  // (every file without a filter), in listing order, and with recurse its
  // sub-folders'. 0, 2 for a missing file, or the compile error's code.
  int compile(const RiRuru::FileSpec& file, bool recurse = false, RiRuru::FileFilter* filter = nullptr);
  // Adds script text directly.
  void addScript(const RiRuru::String& text, const RiRuru::String& fileName = RiRuru::String());

  // Runs the scripts in order in the engine, all within timeLimitMs; stops
  // at the first failure. The last script's code (0 with no scripts).
  int execute(Engine* engine, int timeLimitMs, RiRuru::Variant* result = nullptr);

  size_t count() const { return scripts_.size(); }
  void clear() { scripts_.clear(); }

  // The engine's error text.
  static RiRuru::String errorMessage(Engine* engine);

  // Writes text as a compiled file. False when it cannot be written.
  static bool writeCompiled(const RiRuru::FileSpec& file, const RiRuru::String& text, bool compress = true);
  // The compiled form of text in bytes. False when it cannot be made.
  static bool encodeCompiled(const RiRuru::String& text, bool compress, std::string& bytes);
  // Reads the compiled form from bytes; 0, or kErrBadCompiledScript.
  static int decodeCompiled(const std::string& bytes, RiRuru::String& text);

 private:
  struct Script {
    RiRuru::String text;
    RiRuru::String fileName;
  };
  int compileFile(const RiRuru::FileSpec& file);

  std::vector<Script> scripts_;
};

}  // namespace QvScript
