/*
 * Wraps POSIX calls for files and folders reached by path or through a descriptor held open. Reads
 * of whole files go through openRegularAt, which checks a name with fstatat before opening it and
 * checks the opened descriptor again with fstat, so only a regular file comes back. A refusal
 * fills an optional reason as "<shown name>: <reason>" and sets errno. New names are created with
 * O_EXCL and O_NOFOLLOW, and replaceFileIn writes a temporary file in the same folder, syncs it
 * and renames it over the name; temporaryCounter keeps the temporary names made in one process
 * apart.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/descriptor_posix.h"

namespace platform::files {

bool exists(const std::string& path) {
  struct stat st {};
  // An empty path is answered false without a system call; stat follows links, so a link whose
  // target is missing counts as absent.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::optional<std::string> symlinkTarget(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  // st_size of a link may be zero on some file systems, so 4096 bytes of room are added on top,
  // e.g. st_size 10 gives a buffer of 4106.
  std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 4096, '\0');
  const ssize_t n = readlink(path.c_str(), target.data(), target.size());
  // readlink adds no terminator and truncates without saying so, so a result that fills the whole
  // buffer may be cut short and is rejected, as is an empty one.
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

std::string canonicalPath(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath writes at most PATH_MAX bytes into resolved; an empty string stands for every
  // failure, an empty input included.
  if (path.empty() || realpath(path.c_str(), resolved) == nullptr) return {};
  return resolved;
}

bool createNewFile(const std::string& path, std::string_view content) {
  // O_EXCL with O_CREAT fails when anything already stands at the name, a link included, so no
  // existing file is ever written to or truncated.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  bool written = true;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    // An interrupted write is retried; zero or any other negative result ends the loop as a
    // failure, since a write that moves nothing would otherwise loop forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The result of close counts as well, because an error of an earlier write may be reported only
  // at close.
  const bool closed = close(fd) == 0;
  if (written && closed) return true;
  // On any failure the name is unlinked, so a partly written file does not stay under it.
  unlink(path.c_str());
  return false;
}

Descriptor duplicate(DescriptorRef file) {
  // F_DUPFD_CLOEXEC takes the lowest free number and sets close-on-exec in the same step; an
  // invalid input gives Descriptor(-1).
  return Descriptor(file.valid() ? fcntl(fdOf(file), F_DUPFD_CLOEXEC, 0) : -1);
}

namespace {

// What stands at a name, in the words of a refusal.
const char* kindOf(mode_t mode) {
  // Each test matches one file type; a type not listed falls to the generic text at the end.
  if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISDIR(mode)) return "a folder, not a regular file";
  if (S_ISLNK(mode)) return "a symbolic link, which is not followed";
  return "not a regular file";
}

// Always returns an empty Descriptor, so callers can return refuse(...) directly; errno is set
// after the message is built, so the caller sees this error and not one left by building the
// string.
Descriptor refuse(std::string* why, const std::string& shownAs, const std::string& reason, int error) {
  if (why != nullptr) *why = shownAs + ": " + reason;
  errno = error;
  return {};
}

// With `mappedSize`, the caller maps the file: it gets the size of the file
// opened, and the descriptor stays non-blocking, which maps ignore.
Descriptor openRegularAt(int folder, const std::string& name, bool followLinks, const std::string& shownAs,
                         std::string* why, int64_t* mappedSize = nullptr) {
  // An empty name is refused before any system call and reported as ENOENT.
  if (name.empty()) return refuse(why, shownAs, "no file name", ENOENT);
  // Looked at before it is opened, so that a device is never opened at all.
  struct stat seen {};
  // Without followLinks, AT_SYMLINK_NOFOLLOW makes a link be seen as itself, so it is refused
  // below as a symbolic link.
  if (fstatat(folder, name.c_str(), &seen, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    // errno is saved before the message call, which may change it.
    const int error = errno;
    return refuse(why, shownAs, std::generic_category().message(error), error);
  }
  if (!S_ISREG(seen.st_mode)) return refuse(why, shownAs, kindOf(seen.st_mode), EINVAL);
  // Something else may stand there by now: the open does not block on a
  // named pipe, and what it opened is what counts.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
  // O_NONBLOCK keeps openat from hanging on a named pipe put at the name after the check, O_NOCTTY
  // keeps a terminal from becoming the controlling one, and O_NOFOLLOW refuses a link when links
  // are not followed.
  Descriptor file(openat(folder, name.c_str(), flags));
  if (!file.valid()) {
    const int error = errno;
    // O_NOFOLLOW reports a link as ELOOP, e.g. one swapped in after fstatat, so that case gets the
    // same symbolic-link text as the check above.
    if (error == ELOOP && !followLinks) return refuse(why, shownAs, kindOf(S_IFLNK), error);
    return refuse(why, shownAs, std::generic_category().message(error), error);
  }
  const int fd = fdOf(file);
  struct stat opened {};
  // If fstat fails, opened stays zeroed, and kindOf gives mode 0 the generic text "not a regular
  // file".
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    file.reset();
    return refuse(why, shownAs, kindOf(opened.st_mode), EINVAL);
  }
  if (mappedSize != nullptr) {
    *mappedSize = static_cast<int64_t>(opened.st_size);
    return file;
  }
  // For plain reading the descriptor is made blocking again, as for a file opened without
  // O_NONBLOCK; if F_GETFL fails it stays non-blocking.
  const int status = fcntl(fd, F_GETFL);
  if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return file;
}

}  // namespace

Descriptor openRegularFile(const std::string& path, Links links, std::string* why) {
  // The path serves both as the name relative to the current folder and as the text shown in a
  // refusal.
  return openRegularAt(AT_FDCWD, path, links == Links::Follow, path, why);
}

Descriptor openRegularFileToMap(const std::string& path, Links links, int64_t& size, std::string* why) {
  return openRegularAt(AT_FDCWD, path, links == Links::Follow, path, why, &size);
}

Descriptor openRegularFileIn(DescriptorRef folder, const std::string& name, std::string* why,
                             const std::string& shownAs) {
  // A name with a separator would reach below the folder through links.
  const std::string& shown = shownAs.empty() ? name : shownAs;
  // Only the slash is checked here: "." or ".." as a name stand for folders and are refused by
  // openRegularAt as not regular files.
  if (name.find('/') != std::string::npos) return refuse(why, shown, "not a plain file name", EINVAL);
  // Links are never followed here, so the file opened is one that stands directly in the folder.
  return openRegularAt(fdOf(folder), name, false, shown, why);
}

bool readToEnd(DescriptorRef file, std::string& bytes, size_t limit) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fdOf(file), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // On a failed read bytes is emptied, so a caller never sees part of a file as if it were all
      // of it.
      bytes.clear();
      return false;
    }
    if (n == 0) return true;
    // Comparing with limit - bytes.size() keeps the sum from overflowing; bytes.size() never
    // exceeds limit, so the subtraction cannot wrap. E.g. limit 100 with 90 bytes held: a read of
    // 11 fails with EFBIG, a read of 10 is kept.
    if (size_t(n) > limit - bytes.size()) {
      bytes.clear();
      errno = EFBIG;
      return false;
    }
    bytes.append(buffer, size_t(n));
  }
}

bool readRegularFile(const std::string& path, Links links, std::string& bytes, std::string* why, size_t limit) {
  bytes.clear();
  Descriptor file = openRegularFile(path, links, why);
  if (!file.valid()) return false;
  const bool read = readToEnd(file, bytes, limit);
  // errno is saved before reset closes the descriptor, since close may change it.
  const int error = errno;
  file.reset();
  if (read) return true;
  const std::string reason =
      error == EFBIG ? "larger than " + std::to_string(limit) + " bytes" : std::generic_category().message(error);
  // refuse is called for the reason and errno it sets; its empty Descriptor is dropped.
  refuse(why, path, reason, error);
  return false;
}

Descriptor openForReading(const std::string& path) { return openRegularFile(path, Links::Follow); }

bool isRegularFile(DescriptorRef file) {
  struct stat st {};
  return fstat(fdOf(file), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t sizeOf(DescriptorRef file) {
  struct stat st {};
  // -1 marks a failed fstat, since no file has a negative size.
  return fstat(fdOf(file), &st) == 0 ? int64_t(st.st_size) : -1;
}

// lseek gives -1 on failure, e.g. on a descriptor that cannot seek such as a pipe.
int64_t positionOf(DescriptorRef file) { return int64_t(lseek(fdOf(file), 0, SEEK_CUR)); }

namespace {

// Repeats a read until the bytes came, the file ended or an error other
// than an interruption.
template <typename ReadOnce>
bool readFully(void* buffer, size_t size, size_t& got, ReadOnce readOnce) {
  auto* bytes = static_cast<char*>(buffer);
  got = 0;
  while (got < size) {
    // readOnce gets the count already read so a positional read can move its offset; a read at the
    // current position ignores it.
    const ssize_t n = readOnce(bytes + got, size - got, got);
    if (n > 0) {
      got += size_t(n);
    } else if (n == 0) {
      // End of file ends the loop as success with got below size, so callers compare got with size
      // to spot a short file.
      break;
    } else if (errno != EINTR) {
      // errno of the failing read is left for the caller.
      return false;
    }
  }
  return true;
}

// Shared by every createTemporaryFileIn call in the process; atomic, so threads get distinct
// numbers.
std::atomic<unsigned> temporaryCounter{0};

}  // namespace

bool readAt(DescriptorRef file, void* buffer, size_t size, int64_t offset, size_t& got) {
  return readFully(buffer, size, got, [&](char* to, size_t wanted, size_t done) {
    // pread leaves the file position alone, and offset plus done gives the next unread byte, e.g.
    // offset 100 after 40 bytes reads from 140.
    return pread(fdOf(file), to, wanted, off_t(offset + int64_t(done)));
  });
}

bool readHere(DescriptorRef file, void* buffer, size_t size, size_t& got) {
  // Plain read moves the descriptor's shared file position.
  return readFully(buffer, size, got, [&](char* to, size_t wanted, size_t) { return read(fdOf(file), to, wanted); });
}

bool writeAll(DescriptorRef file, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fdOf(file), bytes, size);
    if (n > 0) {
      bytes += n;
      size -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A write that took nothing sets no error number of its own.
      if (n == 0) errno = EIO;
      return false;
    }
  }
  return true;
}

bool setTimes(DescriptorRef file, const FileTime& access, const FileTime& modified) {
  // Index 0 is the access time and index 1 the modification time, as futimens expects.
  const timespec times[2] = {{time_t(access.seconds), long(access.nanoseconds)},
                             {time_t(modified.seconds), long(modified.nanoseconds)}};
  return futimens(fdOf(file), times) == 0;
}

// timegm reads the fields as UTC and normalises the copy taken by value, so the caller's tm is
// left as it was.
int64_t utcTime(std::tm fields) { return int64_t(timegm(&fields)); }

Descriptor openFolder(const std::string& path) {
  // O_PATH gives a descriptor that serves as a base for the *at calls but cannot read the folder's
  // listing.
  return Descriptor(open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

Descriptor openSubfolder(DescriptorRef folder, const std::string& name, unsigned mode) {
  // With O_PATH and O_NOFOLLOW a link opens as itself, which O_DIRECTORY
  // then refuses. The folder is made only when nothing stands there.
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = openat(fdOf(folder), name.c_str(), flags);
  // Any error but ENOENT, a link refused by O_DIRECTORY included, comes back as an invalid
  // Descriptor with errno set.
  if (fd >= 0 || errno != ENOENT) return Descriptor(fd);
  // EEXIST is accepted so that a folder made by someone else between openat and mkdirat is still
  // used; the openat that follows checks again that it is a real folder.
  if (mkdirat(fdOf(folder), name.c_str(), mode_t(mode)) != 0 && errno != EEXIST) return {};
  return Descriptor(openat(fdOf(folder), name.c_str(), flags));
}

Descriptor createFileIn(DescriptorRef folder, const std::string& name, unsigned mode, bool& existed) {
  const int fd = openat(fdOf(folder), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
  // existed separates a name already taken from other failures, so createTemporaryFileIn retries
  // only on a clash.
  existed = fd < 0 && errno == EEXIST;
  return Descriptor(fd);
}

Descriptor createTemporaryFileIn(DescriptorRef folder, const std::string& prefix, unsigned mode, std::string& name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // E.g. prefix ".data-", process id 4321 and counter 7 give ".data-4321-7.part".
    name = prefix + std::to_string(getpid()) + "-" + std::to_string(temporaryCounter++) + ".part";
    bool existed = false;
    Descriptor file = createFileIn(folder, name, mode, existed);
    // A clash tries the next counter value, up to 100 times; any other failure returns at once.
    if (file.valid() || !existed) return file;
  }
  return {};
}

bool renameIn(DescriptorRef folder, const std::string& from, const std::string& to) {
  return renameat(fdOf(folder), from.c_str(), fdOf(folder), to.c_str()) == 0;
}

bool renameNewIn(DescriptorRef folder, const std::string& from, const std::string& to, bool& existed) {
  existed = false;
  // RENAME_NOREPLACE fails with EEXIST instead of replacing a file already at the target.
  if (renameat2(fdOf(folder), from.c_str(), fdOf(folder), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without the flag says EINVAL: the caller looks and
  // renames over what it finds.
  existed = errno == EEXIST || errno == EINVAL || errno == ENOSYS;
  return false;
}

// Flag 0 removes a file or a link, never a folder.
bool removeIn(DescriptorRef folder, const std::string& name) { return unlinkat(fdOf(folder), name.c_str(), 0) == 0; }

bool replaceFileIn(DescriptorRef folder, const std::string& name, std::string_view data, unsigned mode) {
  // The name must be one plain component, as it also becomes part of the temporary name.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  std::string temporary;
  // The temporary file stands in the same folder, so the rename stays within one file system; e.g.
  // "config" gives ".config-<pid>-<n>.part".
  Descriptor file = createTemporaryFileIn(folder, "." + name + "-", mode, temporary);
  if (!file.valid()) return false;
  // fsync comes before the rename, so the data is on disk before the name points at it.
  const bool written = writeAll(file, data.data(), data.size()) && fsync(fdOf(file)) == 0;
  // close is tried first, so the descriptor is released even when writing failed; the rename runs
  // only when close and writing both succeeded.
  if (file.close() && written && renameIn(folder, temporary, name)) return true;
  // On failure the temporary file goes, and whatever stood under name is left as it was.
  removeIn(folder, temporary);
  return false;
}

Kind kindIn(DescriptorRef folder, const std::string& name) {
  struct stat st {};
  if (fstatat(fdOf(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing name is nothing; any other failure, such as a permission error, is unknown.
    return errno == ENOENT ? Kind::nothing : Kind::unknown;
  }
  if (S_ISREG(st.st_mode)) return Kind::regular;
  if (S_ISDIR(st.st_mode)) return Kind::folder;
  if (S_ISLNK(st.st_mode)) return Kind::link;
  // Named pipes, sockets and devices all count as special.
  return Kind::special;
}

}  // namespace platform::files
