#include "standins/kvd/catalogue.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/files.h"

namespace kvdstandin {

namespace {

// Packs four characters, the first into the high byte: "abcd" gives 0x61626364. Any other length
// gives 0, which parseLine refuses.
uint32_t categoryCode(const std::string& text) {
  if (text.size() != 4) return 0;
  uint32_t code = 0;
  for (const char c : text) code = code << 8 | uint8_t(c);
  return code;
}

// The whole text must be a decimal number: "12" passes, while "12 ms" and the empty text fail.
bool readInt(const std::string& text, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtol(text.c_str(), &end, 10);
  return *end == '\0';
}

// Splits off the next blank-separated word.
std::string word(std::string& rest) {
  const size_t blank = rest.find(' ');
  std::string first = rest.substr(0, blank);
  rest = blank == std::string::npos ? std::string() : rest.substr(blank + 1);
  return first;
}

bool parseLine(std::string line, Catalogue& catalogue) {
  const std::string directive = word(line);
  if (directive == "client-id") {
    catalogue.clientId = line;
    return true;
  }
  if (directive == "services") {
    long value = 0;
    if (!readInt(line, value)) return false;
    catalogue.services = int32_t(value);
    return true;
  }
  if (directive == "refuse") {
    if (line == "library") catalogue.refuseLibrary = true;
    else if (line == "manager") catalogue.refuseManager = true;
    else if (line == "services") catalogue.refuseServices = true;
    else return false;
    return true;
  }
  if (directive == "item") {
    Item item;
    item.category = categoryCode(word(line));
    const std::string state = word(line);
    item.id = word(line);
    item.version = word(line);
    // The name is all that remains of the line, blanks included.
    item.name = line;
    if (item.category == 0 || (state != "live" && state != "withdrawn") || item.id.empty() || item.version.empty() ||
        item.name.empty()) {
      return false;
    }
    item.live = state == "live";
    catalogue.items.push_back(std::move(item));
    return true;
  }
  if (directive == "fail") {
    if (line.empty()) return false;
    catalogue.failing.insert(line);
    return true;
  }
  if (directive == "delay") {
    const std::string id = word(line);
    long ms = 0;
    if (id.empty() || !readInt(line, ms) || ms < 0) return false;
    // A later delay line for the same id replaces the earlier one.
    catalogue.delays[id] = int(ms);
    return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<const Catalogue> loadCatalogue() {
  const char* folder = std::getenv("ZERIN_KVD_CATALOGUE");
  if (folder == nullptr || *folder == '\0') return nullptr;
  auto catalogue = std::make_shared<Catalogue>();
  catalogue->folder = folder;
  // A regular file only: a named pipe there would keep the read waiting.
  std::string text;
  if (!platform::files::readRegularFile(catalogue->folder + "/catalogue.txt", platform::files::Links::Follow, text)) {
    return nullptr;
  }
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Strips the carriage return of CRLF line ends so directives still match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!parseLine(line, *catalogue)) return nullptr;
  }
  return catalogue;
}

void logCall(const std::string& line) {
  // One mutex for every caller in the process, so lines from concurrent calls do not interleave;
  // the variable is read again on each call.
  static std::mutex mutex;
  const char* path = std::getenv("ZERIN_KVD_LOG");
  if (path == nullptr || *path == '\0') return;
  const std::lock_guard<std::mutex> lock(mutex);
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << '\n';
}

}  // namespace kvdstandin
