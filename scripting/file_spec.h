// Files and folders as the script library sees them. A file spec names an
// entry by its absolute path; "absolute URIs" in this library are those
// absolute, normalised paths ("/a/b/c"), and a "file://" prefix is accepted
// wherever a path is taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scripting/riruru_string.h"

namespace RiRuru {

// Attribute bits of an entry.
constexpr uint32_t kAttrExists = 0x01;
constexpr uint32_t kAttrFile = 0x02;
constexpr uint32_t kAttrFolder = 0x04;
// Neither a plain file nor a folder (sockets, devices, pipes): skipped by
// the script-file listings.
constexpr uint32_t kAttrSpecial = 0x10;

class FileSpec {
 public:
  FileSpec() = default;
  explicit FileSpec(const String& path);
  FileSpec(const FileSpec& folder, const String& name);

  bool isEmpty() const { return path_.isEmpty(); }
  const String& getPath() const { return path_; }
  String getAbsoluteURI() const { return path_; }
  std::string getNativePath() const { return path_.toUtf8(); }
  // The last component; without its last extension (cut at the last "."
  // unless that is the first character); the extension without the dot.
  String getName() const;
  String getBaseName() const;
  String getExtension() const;
  FileSpec getParent() const;

  // Attribute bits; 0 when the entry does not exist.
  uint32_t getAttributes() const;
  bool exists() const { return getAttributes() != 0; }
  bool isFolder() const { return (getAttributes() & kAttrFolder) != 0; }
  bool isFile() const { return (getAttributes() & kAttrFile) != 0; }

 private:
  String path_;
};

// Chooses entries of a folder listing. The base takes every entry whose
// name matches its pattern ("*" and "?" wildcards).
class FileFilter {
 public:
  explicit FileFilter(const String& pattern = u"*") : pattern_(pattern) {}
  virtual ~FileFilter() = default;
  bool matches(const String& name) const;
  // Called for each matching entry; false ends the listing.
  virtual bool filter(const FileSpec& entry);

 private:
  String pattern_;
};

class Folder {
 public:
  explicit Folder(const FileSpec& spec) : spec_(spec) {}
  bool exists() const { return spec_.isFolder(); }
  // Hands every entry (by name in byte order of its UTF-8 form) that the
  // filter's pattern matches to the filter. 0, or 2 when the folder is missing.
  int iterate(FileFilter& filter) const;

 private:
  FileSpec spec_;
};

// A text file read whole: UTF-8, a leading byte-order mark dropped.
class File {
 public:
  // Files larger than this are refused.
  static constexpr size_t kMaxSize = 16 * 1024 * 1024;

  bool open(const FileSpec& spec);
  bool isOpen() const { return open_; }
  void close();
  // The next line without its line end; false at the end.
  bool readLine(String& line);
  String readAll() const { return content_; }
  // The file's bytes as read.
  static bool readBytes(const FileSpec& spec, std::string& bytes);

 private:
  bool open_ = false;
  String content_;
  size_t position_ = 0;
};

// The special folders, by the ids the library and its scripts use.
enum SpecialFolder : int {
  kSpecialFolderStartup = 1,       // the program's folder
  kSpecialFolderPackage = 2,       // program files
  kSpecialFolderAllUsersData = 6,  // data for all users
  kSpecialFolderUserData = 7,
  kSpecialFolderCommonFiles = 8,
};

struct FileUtils {
  // A special folder (SpecialFolder). 0, or 2 for an unknown id.
  static int getSpecialDir(int which, FileSpec& folder);
};

// What the library knows about the running script.
struct Callbacks {
  // The file of the script running on this thread; false when none (or the
  // running text came from no file).
  static bool getScriptFile(FileSpec& file);
  // Kept by the engine around each script it runs from a file.
  static void pushScriptFile(const String& path);
  static void popScriptFile();
};

}  // namespace RiRuru
