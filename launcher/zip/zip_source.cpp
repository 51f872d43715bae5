/*
 * Gives the zip reader one fread-style stream over three sources: a duplicated descriptor, a file
 * opened by UTF-16 name, or a memory block the caller keeps alive. Positions count from the
 * archive's first byte, which for a descriptor is the offset it stood at when opened. Seekable
 * descriptors read with pread through a 64 KiB window that is refilled at the current position.
 * Unseekable ones read in order and report position 0, and memory is copied directly.
 * zipSourceOpen must come first, and zipSourceClose closes only the descriptor.
 */
#include "launcher/zip/zip_source.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/zip/zip_text.h"

namespace {

bool isRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

int64_t fileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

constexpr size_t kWindowSize = 64 * 1024;

// The end of the archive, as a position.
uint64_t sourceEnd(const ZipSource* source) {
  return source->fromHandle ? source->handleEnd : source->memoryLength;
}

// E.g. a 1000-byte file opened at offset 200 gives an end of 800. An offset at or past the end, or
// a failed fstat, gives 0.
void takeHandleEnd(ZipSource* source) {
  const int64_t size = fileSize(source->handle);
  source->handleEnd = size > source->initialOffset ? uint64_t(size - source->initialOffset) : 0;
}

// Reads at the source's position from its descriptor; false on an error.
bool readAt(ZipSource* source, uint8_t* bytes, size_t wanted, size_t& got) {
  // pread may return fewer bytes than asked, so it loops. A return of 0 means end of file and ends
  // the read short but successful, and EINTR retries.
  got = 0;
  while (got < wanted) {
    const ssize_t n = pread(source->handle, bytes + got, wanted - got,
                            off_t(source->initialOffset + int64_t(source->position + got)));
    if (n > 0) {
      got += size_t(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Serves a read from the window, refilling it at the position when the
// bytes are not there; large reads go straight to the descriptor.
bool readThroughWindow(ZipSource* source, uint8_t* bytes, size_t wanted, size_t& got) {
  // A hit needs the whole request inside the window: with 65536 bytes held from 0, position 65530
  // wanting 10 bytes misses and refills from 65530.
  const uint64_t windowEnd = source->windowStart + source->window.size();
  if (source->position >= source->windowStart && source->position + wanted <= windowEnd) {
    const auto from = source->window.begin() + long(source->position - source->windowStart);
    std::copy(from, from + long(wanted), bytes);
    got = wanted;
    return true;
  }
  if (wanted >= kWindowSize) return readAt(source, bytes, wanted, got);
  source->window.resize(kWindowSize);
  size_t filled = 0;
  const bool ok = readAt(source, source->window.data(), kWindowSize, filled);
  // A failed refill empties the window, so no stale bytes are served later.
  source->window.resize(ok ? filled : 0);
  source->windowStart = source->position;
  if (!ok) return false;
  got = std::min(wanted, filled);
  std::copy(source->window.begin(), source->window.begin() + long(got), bytes);
  return true;
}

}  // namespace

ZipSource* zipSourceOpen(const void* source, unsigned length, int kind, zipResult& error) {
  error = zipresult::success;
  if (kind == zipFromHandle) {
    if (source == nullptr) {
      error = zipresult::badArguments;
      return nullptr;
    }
    // The descriptor is duplicated with close-on-exec, so closing the source never closes the
    // caller's descriptor.
    const int fd = fcntl(*static_cast<const int*>(source), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = zipresult::duplicateFailed;
      return nullptr;
    }
    auto* result = new ZipSource;
    result->fromHandle = true;
    result->handle = fd;
    result->seekable = isRegularFile(fd);
    if (result->seekable) {
      // E.g. a descriptor standing at 4096 makes file byte 4096 position 0.
      const off_t at = lseek(fd, 0, SEEK_CUR);
      result->initialOffset = at < 0 ? 0 : at;
      takeHandleEnd(result);
    }
    return result;
  }
  if (kind == zipFromFileName) {
    std::string path;
    if (source == nullptr || !zipreader::utf16ToUtf8(static_cast<const char16_t*>(source), path)) {
      error = zipresult::createFailed;
      return nullptr;
    }
    // Non-blocking, so that a FIFO or device of that name cannot hang the
    // open; anything but a regular file is refused.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      error = zipresult::createFailed;
      return nullptr;
    }
    if (!isRegularFile(fd)) {
      close(fd);
      error = zipresult::createFailed;
      return nullptr;
    }
    auto* result = new ZipSource;
    result->fromHandle = true;
    result->handle = fd;
    result->seekable = true;
    takeHandleEnd(result);
    return result;
  }
  if (kind == zipFromMemory) {
    // A null block is accepted only with length 0, which gives an empty archive.
    if (source == nullptr && length > 0) {
      error = zipresult::badArguments;
      return nullptr;
    }
    auto* result = new ZipSource;
    result->seekable = true;
    result->memoryBase = static_cast<const uint8_t*>(source);
    result->memoryLength = length;
    return result;
  }
  error = zipresult::badArguments;
  return nullptr;
}

// Returns whole items, like fread: size 4 and count 3 with 10 bytes left reads 10 bytes and
// returns 2, and the position moves by 10. A size times count that would overflow reads nothing.
size_t zipSourceRead(void* buffer, size_t size, size_t count, ZipSource* source) {
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  const size_t wanted = size * count;
  size_t got = 0;
  if (!source->fromHandle) {
    const uint64_t left = source->position < source->memoryLength ? source->memoryLength - source->position : 0;
    got = wanted < left ? wanted : size_t(left);
    for (size_t i = 0; i < got; ++i) static_cast<uint8_t*>(buffer)[i] = source->memoryBase[source->position + i];
    source->position += got;
    return got / size;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (source->seekable) {
    if (!readThroughWindow(source, bytes, wanted, got)) source->readError = true;
    source->position += got;
    return got / size;
  }
  while (got < wanted) {
    const ssize_t n = read(source->handle, bytes + got, wanted - got);
    if (n > 0) {
      got += size_t(n);
      source->position += uint64_t(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      source->readError = true;
      break;
    }
  }
  return got / size;
}

int64_t zipSourceTell(ZipSource* source) {
  if (source->fromHandle && !source->seekable) return 0;
  return int64_t(source->position);
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end. Any failure
// returns nonzero and leaves the position as it was.
int zipSourceSeek(ZipSource* source, int64_t offset, int origin) {
  if (origin < 0 || origin > 2) return 19;
  if (!source->seekable) return 29;
  int64_t base = 0;
  const uint64_t end = sourceEnd(source);
  if (origin == 1) base = int64_t(source->position);
  if (origin == 2) base = int64_t(end);
  // Positions outside the archive are refused rather than kept: a reader
  // must never be told it stands somewhere it does not.
  if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0 || uint64_t(base + offset) > end) return 22;
  source->position = uint64_t(base + offset);
  return 0;
}

// Memory sources never report an error.
bool zipSourceError(const ZipSource* source) { return source->fromHandle && source->readError; }

// Setting the handle to -1 makes a second close harmless; the ZipSource itself is not freed here.
void zipSourceClose(ZipSource* source) {
  if (source->fromHandle && source->handle >= 0) {
    close(source->handle);
    source->handle = -1;
  }
}
