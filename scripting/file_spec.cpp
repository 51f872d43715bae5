/*
 * Turns paths into absolute, lexically normalised file specs and derives their name parts and
 * attributes from the filesystem. Folder listings collect every entry name first, sort the names,
 * and pass the wildcard-matching ones to a filter until it says stop. Text files are read whole
 * into memory and then handed out line by line. Special-folder ids map onto platform paths, and a
 * thread-local stack records which script file each thread is running.
 */
#include "scripting/file_spec.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/paths.h"
#include "scripting/riruru_base.h"

namespace RiRuru {
namespace fs = std::filesystem;
namespace {

String normalised(const String& input) {
  std::string path = input.toUtf8();
  if (path.rfind("file://", 0) == 0) path.erase(0, 7);
  if (path.empty()) return String();
  fs::path p(path);
  if (!p.is_absolute()) {
    std::error_code ec;
    p = fs::absolute(p, ec);
  }
  // lexically_normal folds "." and ".." without touching the disk: "/a/./b/../c/" becomes "/a/c/",
  // and the loop below trims it to "/a/c". The size check keeps the root "/" intact.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return String::fromUtf8(text);
}

// Backtracking matcher: "?" takes one character, and a "*" tries every split of the remaining
// text. For pattern "*.js" against "a.js", the split at 0 fails on ".js" against "a.js", and the
// split at 1 matches.
bool wildcardMatch(const std::u16string& pattern, size_t p, const std::u16string& text, size_t t) {
  while (p < pattern.size()) {
    if (pattern[p] == u'*') {
      while (p < pattern.size() && pattern[p] == u'*') ++p;
      if (p == pattern.size()) return true;
      // k may reach text.size() so that a star can match an empty tail.
      for (size_t k = t; k <= text.size(); ++k) {
        if (wildcardMatch(pattern, p, text, k)) return true;
      }
      return false;
    }
    if (t == text.size() || (pattern[p] != u'?' && pattern[p] != text[t])) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

// Per thread, so scripts running on different threads each see their own file.
thread_local std::vector<String> runningScriptFiles;

}  // namespace

FileSpec::FileSpec(const String& path) : path_(normalised(path)) {}

// The joined path is normalised again, so a name such as "../c" under "/a/b" gives "/a/c".
FileSpec::FileSpec(const FileSpec& folder, const String& name) : path_(normalised(folder.getPath() + u"/" + name)) {}

String FileSpec::getName() const {
  const size_t slash = path_.findLast(u'/');
  // For the root "/", the slash is at 0 and the name is empty.
  return slash == String::npos ? path_ : path_.mid(slash + 1);
}

String FileSpec::getBaseName() const {
  const String name = getName();
  const size_t dot = name.findLast(u'.');
  // A leading dot is not an extension: ".profile" keeps its whole name, while "a.tar.gz" gives
  // "a.tar" and "gz".
  return dot == String::npos || dot == 0 ? name : name.left(dot);
}

String FileSpec::getExtension() const {
  const String name = getName();
  const size_t dot = name.findLast(u'.');
  return dot == String::npos || dot == 0 ? String() : name.mid(dot + 1);
}

FileSpec FileSpec::getParent() const {
  const size_t slash = path_.findLast(u'/');
  if (slash == String::npos) return FileSpec();
  // A parent directly under the root becomes "/". The root's own parent is "/" again.
  return FileSpec(slash == 0 ? String(u"/") : path_.left(slash));
}

uint32_t FileSpec::getAttributes() const {
  if (path_.isEmpty()) return 0;
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a folder counts as a folder and a dangling
  // link as absent.
  const fs::file_status status = fs::status(getNativePath(), ec);
  if (ec || !fs::exists(status)) return 0;
  if (fs::is_regular_file(status)) return kAttrExists | kAttrFile;
  if (fs::is_directory(status)) return kAttrExists | kAttrFolder;
  return kAttrExists | kAttrSpecial;
}

bool FileFilter::matches(const String& name) const { return wildcardMatch(pattern_.text(), 0, name.text(), 0); }

bool FileFilter::filter(const FileSpec&) { return true; }

int Folder::iterate(FileFilter& filter) const {
  if (!exists()) return kErrNotFound;
  std::vector<std::string> names;
  std::error_code ec;
  // A read error ends the collection quietly; the entries gathered so far are still listed and the
  // result is still success.
  for (fs::directory_iterator it(spec_.getNativePath(), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // Sorting std::string values orders names by their UTF-8 bytes, independent of directory order.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const String entry = String::fromUtf8(name);
    if (!filter.matches(entry)) continue;
    if (!filter.filter(FileSpec(spec_, entry))) break;
  }
  return kErrNone;
}

bool File::readBytes(const FileSpec& spec, std::string& bytes) {
  // Cleared first so that every failure leaves the output empty.
  bytes.clear();
  if (!spec.isFile()) return false;
  // Something else may stand there by the time it is opened: a named pipe
  // or device is refused then too, never waited on.
  return platform::files::readRegularFile(spec.getNativePath(), platform::files::Links::Follow, bytes, nullptr,
                                          kMaxSize);
}

bool File::open(const FileSpec& spec) {
  // Closing first means a failed open leaves no stale content behind.
  close();
  std::string bytes;
  if (!readBytes(spec, bytes)) return false;
  // The UTF-8 byte-order mark is dropped so that the first line does not start with it.
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
  content_ = String::fromUtf8(bytes);
  open_ = true;
  return true;
}

void File::close() {
  open_ = false;
  content_.clear();
  position_ = 0;
}

bool File::readLine(String& line) {
  // After the last line, position_ ends up past the end. "a\nb\n" yields "a" and "b" and then
  // false, with no empty third line.
  if (!open_ || position_ >= content_.length()) return false;
  size_t end = content_.find(u'\n', position_);
  if (end == String::npos) end = content_.length();
  line = content_.mid(position_, end - position_);
  // A trailing carriage return is cut so that CRLF files read like LF files.
  if (!line.isEmpty() && line.at(line.length() - 1) == u'\r') line = line.left(line.length() - 1);
  position_ = end + 1;
  return true;
}

int FileUtils::getSpecialDir(int which, FileSpec& folder) {
  std::string path;
  switch (which) {
    case kSpecialFolderStartup: path = platform::paths::executableFolder(); break;
    case kSpecialFolderPackage: path = platform::paths::programFilesFolder(); break;
    case kSpecialFolderAllUsersData: path = platform::paths::commonAppDataFolder(); break;
    case kSpecialFolderUserData: path = platform::paths::userAppDataFolder(); break;
    case kSpecialFolderCommonFiles: path = platform::paths::commonFilesFolder(); break;
    default: return kErrNotFound;
  }
  // Going through FileSpec normalises the platform path like any other path.
  folder = FileSpec(String::fromUtf8(path));
  return kErrNone;
}

bool Callbacks::getScriptFile(FileSpec& file) {
  // An empty entry on top of the stack marks running text that came from no file.
  if (runningScriptFiles.empty() || runningScriptFiles.back().isEmpty()) return false;
  file = FileSpec(runningScriptFiles.back());
  return true;
}

void Callbacks::pushScriptFile(const String& path) { runningScriptFiles.push_back(path); }

void Callbacks::popScriptFile() {
  // Popping an empty stack is ignored rather than undefined.
  if (!runningScriptFiles.empty()) runningScriptFiles.pop_back();
}

}  // namespace RiRuru
