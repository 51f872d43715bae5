// The text data files of the two configuration-database stand-ins.
//
// One directive a line: a word, one blank, then its argument. Blank lines and
// lines starting with "#" are ignored. A "name = value" argument is split at
// the first " = "; "name =" gives an empty value. A line that does not parse
// makes the whole file unreadable, so a typo in a test's data shows at once.
#pragma once

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"

namespace configdb {

struct Line {
  int number = 0;
  std::string word;
  std::string argument;
};

// False for a line that has a word but no argument where one is needed.
inline bool splitPair(const std::string& argument, std::string& name, std::string& value) {
  const size_t at = argument.find(" = ");
  if (at != std::string::npos) {
    name = argument.substr(0, at);
    value = argument.substr(at + 3);
    return !name.empty();
  }
  if (argument.size() >= 2 && argument.compare(argument.size() - 2, 2, " =") == 0) {
    name = argument.substr(0, argument.size() - 2);
    value.clear();
    return !name.empty();
  }
  return false;
}

// The directives of a file; false when it cannot be read.
inline bool readLines(const std::string& path, std::vector<Line>& lines) {
  // A regular file only: a named pipe there would keep the read waiting.
  std::string bytes;
  if (!platform::files::readRegularFile(path, platform::files::Links::Follow, bytes)) return false;
  std::istringstream in(bytes);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    Line line;
    line.number = number;
    const size_t blank = text.find(' ');
    line.word = text.substr(0, blank);
    if (blank != std::string::npos) line.argument = text.substr(blank + 1);
    lines.push_back(std::move(line));
  }
  return !in.bad();
}

inline bool readNumber(const std::string& text, unsigned long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 10);
  return end != nullptr && *end == '\0' && text[0] != '-';
}

// Keeps the parsed form of the file named by a setting. Data is the parsed
// type, with a static `bool parse(const std::vector<Line>&, Data&)` and a
// `usable` flag.
template <class Data>
class DataFile {
 public:
  explicit DataFile(const char* setting) : setting_(setting) {}

  // The data, read afresh from the file; never null (an empty, unusable one
  // when the file is missing or does not parse). The calls that begin a
  // piece of work read afresh, so a test may rewrite the file between two
  // loads; the calls within it use the data they began with.
  std::shared_ptr<const Data> reload() {
    const char* value = std::getenv(setting_);
    const std::string path = value != nullptr ? value : "";
    auto data = std::make_shared<Data>();
    std::vector<Line> lines;
    data->usable = !path.empty() && readLines(path, lines) && Data::parse(lines, *data);
    if (!data->usable) data = std::make_shared<Data>();
    std::lock_guard<std::mutex> guard(mutex_);
    data_ = data;
    return data;
  }

  // The data last read (read now when there is none).
  std::shared_ptr<const Data> current() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      if (data_ != nullptr) return data_;
    }
    return reload();
  }

 private:
  const char* setting_;
  std::mutex mutex_;
  std::shared_ptr<const Data> data_;
};

}  // namespace configdb
