// The few file operations that callers outside platform/ need and the C++
// library does not give in the form they need: existence without following
// rules of its own, symbolic-link targets, canonical paths, and creating a
// new file that must not exist yet.
// Also reading and writing through descriptors below a folder held open,
// for the zip reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/descriptor.h"

namespace platform::files {

// True when something exists at the path (a link counts when its target
// exists). False for an empty path.
bool exists(const std::string& path);

// The target of a symbolic link as stored in it (may be relative to the
// link's folder); nothing when the path is not a link or cannot be read.
std::optional<std::string> symlinkTarget(const std::string& path);

// The absolute path with every link, "." and ".." resolved; empty when the
// path does not exist.
std::string canonicalPath(const std::string& path);

// Creates a file that must not exist yet (never through a link at that
// path), readable by everyone and writable by us, holding `content`. A file
// that could not be written whole is removed again. False when it existed
// or could not be made.
bool createNewFile(const std::string& path, std::string_view content);

// Reading an archive or any other file through a descriptor.

// A second descriptor for the same open file (same position and access),
// not inherited by children; none when it cannot be made.
Descriptor duplicate(DescriptorRef file);

// Reading files that someone else may have replaced by something else: a
// named pipe would block an ordinary open (or read) for ever, a device could
// answer anything, and a symbolic link in a folder others can write to could
// lead anywhere.
enum class Links { Follow, Refuse };

// Opens a regular file for reading, never waiting on it: what stands at the
// path is looked at first, so a named pipe, device, socket or folder there
// is refused without being opened, and with Links::Refuse so is a symbolic
// link at the path itself (links in the folders above it are followed). The
// open itself does not block either, and what was opened is checked again.
// The descriptor (close-on-exec), or none with `why` (when given) set to a
// sentence naming the file and the reason, and errno ENOENT when nothing is
// there at all.
Descriptor openRegularFile(const std::string& path, Links links, std::string* why = nullptr);
// As openRegularFile, for a caller that maps the file instead of reading it:
// `size` gets the size of the file that was opened, and the descriptor is
// left non-blocking (maps of a regular file ignore it).
Descriptor openRegularFileToMap(const std::string& path, Links links, int64_t& size, std::string* why = nullptr);
// The same for `name` in a folder held open; a link there is never followed.
// `why` names the file as `shownAs` (by default the name).
Descriptor openRegularFileIn(DescriptorRef folder, const std::string& name, std::string* why = nullptr,
                             const std::string& shownAs = {});
// Reads an open file from its position to its end into `bytes`; false on an
// error, or when it holds more than `limit` bytes (then `bytes` is empty).
bool readToEnd(DescriptorRef file, std::string& bytes, size_t limit = SIZE_MAX);
// Opens as openRegularFile and reads the whole file; false, with `why` and
// errno as there (or the read's error), when it cannot.
bool readRegularFile(const std::string& path, Links links, std::string& bytes, std::string* why = nullptr,
                     size_t limit = SIZE_MAX);

// Opens a regular file for reading, following links: openRegularFile
// without the reason.
Descriptor openForReading(const std::string& path);
bool isRegularFile(DescriptorRef file);
// The file's size in bytes, or -1.
int64_t sizeOf(DescriptorRef file);
// The descriptor's file position, or -1 when it has none.
int64_t positionOf(DescriptorRef file);
// Reads until `size` bytes came or the file ended, at an offset (readAt,
// leaving the position alone) or at the position (readHere); `got` tells
// how many came. False on an error, with `got` the bytes read before it.
bool readAt(DescriptorRef file, void* buffer, size_t size, int64_t offset, size_t& got);
bool readHere(DescriptorRef file, void* buffer, size_t size, size_t& got);
// Writes all of it at the position; false on an error, with errno telling
// which (ENOSPC for a full disk, EFBIG past the file-size limit).
bool writeAll(DescriptorRef file, const void* data, size_t size);
// A moment as files keep it: seconds since 1970-01-01 00:00 UTC (negative
// before) and the nanoseconds within that second.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};
// Sets a file's access and modification times.
bool setTimes(DescriptorRef file, const FileTime& access, const FileTime& modified);
// The time a calendar date and time of day stand for when read as UTC,
// whatever the process's time zone. A field past its range carries over
// into the next (minute 60 is the next hour's first, day 32 of January the
// first of February), as the C library's calendar does.
int64_t utcTime(std::tm fields);

// Working below a folder held open by descriptor, so that a path once
// checked cannot be swapped under the caller. No symbolic link standing in
// a named place is followed.

// The folder at a path (links followed: the caller's own path), held for
// use as the base of the calls below; none when it is not a folder.
Descriptor openFolder(const std::string& path);
// The folder `name` in `folder`, made (with `mode`) first when missing; none
// when it cannot be made, or something else stands there (a link too).
Descriptor openSubfolder(DescriptorRef folder, const std::string& name, unsigned mode = 0777);
// A new file `name` in `folder`, open for writing. When anything (a file, a
// folder, a link) stands there already, none with `existed` set; none with
// `existed` clear when it could not be made.
Descriptor createFileIn(DescriptorRef folder, const std::string& name, unsigned mode, bool& existed);
// A new file under a fresh name of our own (starting with `prefix`) in
// `folder`, for data that is put in place by renameIn once complete; the
// name is left in `name`. None when none could be made.
Descriptor createTemporaryFileIn(DescriptorRef folder, const std::string& prefix, unsigned mode, std::string& name);
// Renames within a folder, replacing what stands under the new name (a link
// there is replaced, never followed).
bool renameIn(DescriptorRef folder, const std::string& from, const std::string& to);
// Renames within a folder only when nothing stands under the new name;
// false with `existed` set when something does (or when the file system
// cannot tell without replacing it), false with `existed` clear on another
// failure.
bool renameNewIn(DescriptorRef folder, const std::string& from, const std::string& to, bool& existed);
// Removes a file (not a folder) from a folder.
bool removeIn(DescriptorRef folder, const std::string& name);
// Puts `data` in place as the file `name` in `folder`, whole or not at all:
// written under a temporary name beside it, flushed to the disk, then
// renamed over the name, so what stood there (a link too) is replaced,
// never written through. False leaves what stood there as it was.
bool replaceFileIn(DescriptorRef folder, const std::string& name, std::string_view data, unsigned mode = 0666);

// What stands under a name, the name itself looked at: a link is a link,
// whatever it points to. `special` is a named pipe, a device or a socket,
// which an open could wait on or which is no file to replace.
enum class Kind { nothing, regular, folder, link, special, unknown };
Kind kindIn(DescriptorRef folder, const std::string& name);

}  // namespace platform::files
