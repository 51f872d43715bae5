/*
 * Supplies read, tell, seek, error and close calls over an archive held either in a file
 * descriptor or in a block of memory, with positions counted from where the archive starts.
 * zipSourceOpen builds the ZipSource that every other call takes. Memory reads copy straight from
 * the block. Reads from a seekable descriptor pass through two cached windows filled by positioned
 * reads, while an unseekable descriptor is read where it stands. Seeks only move the shared
 * position field that the next read uses, and a thread-local counter tallies read calls across all
 * sources.
 */
#include "zipreader/zip_source.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/files.h"
#include "zipreader/zip_text.h"

namespace {

namespace files = platform::files;

// Each window refill asks for this many bytes, and a request of at least this size skips the
// windows.
constexpr size_t kWindowSize = 64 * 1024;

// Thread-local, so reads made on other threads never add to this thread's count.
thread_local uint64_t readsOnThisThread = 0;

// The end of the archive, as a position.
uint64_t sourceEnd(const ZipSource* source) { return source->fromHandle ? source->handleEnd : source->memoryLength; }

// The end is the file size less the starting offset; a file of 100 bytes with offset 120 gives an
// end of 0 rather than a wrapped value.
void takeHandleEnd(ZipSource* source) {
  const int64_t size = files::sizeOf(source->handle);
  source->handleEnd = size > source->initialOffset ? uint64_t(size - source->initialOffset) : 0;
}

// Reads at the source's position from its descriptor; false on an error.
bool readAt(ZipSource* source, uint8_t* bytes, size_t wanted, size_t& got) {
  // The file offset is the archive start plus the position: initialOffset 512 and position 10 read
  // from byte 522.
  return files::readAt(source->handle, bytes, wanted, source->initialOffset + int64_t(source->position), got);
}

// Serves a read from a window that holds its bytes, refilling the least
// recently used one at the position when none does; large reads go straight
// to the descriptor.
bool readThroughWindow(ZipSource* source, uint8_t* bytes, size_t wanted, size_t& got) {
  // Every call ticks this counter, so comparing the windows' lastUse values orders them by
  // recency.
  ++source->windowUses;
  for (ZipSource::Window& window : source->windows) {
    // A hit needs the whole request inside one window; a request straddling a window's end is a
    // miss and causes a refill.
    if (source->position >= window.start && source->position + wanted <= window.start + window.bytes.size()) {
      const auto from = window.bytes.begin() + long(source->position - window.start);
      std::copy(from, from + long(wanted), bytes);
      got = wanted;
      window.lastUse = source->windowUses;
      return true;
    }
  }
  // A request this large could not fit in a window, so it is read uncached and both windows are
  // left untouched.
  if (wanted >= kWindowSize) return readAt(source, bytes, wanted, got);
  // Ties go to window 0, so at the first miss, when both lastUse values are 0, window 0 is filled.
  ZipSource::Window& window =
      source->windows[0].lastUse <= source->windows[1].lastUse ? source->windows[0] : source->windows[1];
  window.bytes.resize(kWindowSize);
  size_t filled = 0;
  const bool ok = readAt(source, window.bytes.data(), kWindowSize, filled);
  // A failed fill empties the window, so its stale start can never match a later request; a short
  // fill near the end keeps only the bytes read.
  window.bytes.resize(ok ? filled : 0);
  window.start = source->position;
  window.lastUse = source->windowUses;
  if (!ok) return false;
  // Near the end the window may hold fewer bytes than wanted: 10 bytes left for a 30-byte request
  // gives got 10.
  got = std::min(wanted, filled);
  std::copy(window.bytes.begin(), window.bytes.begin() + long(got), bytes);
  return true;
}

}  // namespace

// Sets error to success first and overwrites it only on a null return.
ZipSource* zipSourceOpen(const void* source, unsigned length, int kind, zipResult& error) {
  error = zipresult::success;
  if (kind == zipFromHandle) {
    if (source == nullptr) {
      error = zipresult::badArguments;
      return nullptr;
    }
    // Duplicating lets closing the source leave the caller's descriptor open.
    platform::Descriptor fd = files::duplicate(platform::DescriptorRef(*static_cast<const int*>(source)));
    if (!fd.valid()) {
      error = zipresult::duplicateFailed;
      return nullptr;
    }
    auto* result = new ZipSource;
    result->fromHandle = true;
    result->handle = std::move(fd);
    // Only a regular file counts as seekable; anything else is read sequentially and its end is
    // never taken.
    result->seekable = files::isRegularFile(result->handle);
    if (result->seekable) {
      const int64_t at = files::positionOf(result->handle);
      // The descriptor's current position becomes the archive start, and a failed position query
      // counts as 0.
      result->initialOffset = at < 0 ? 0 : at;
      takeHandleEnd(result);
    }
    return result;
  }
  if (kind == zipFromFileName) {
    std::string path;
    // A name that fails conversion to UTF-8 fails the open.
    if (source == nullptr || !zipreader::utf16ToUtf8(static_cast<const char16_t*>(source), path)) {
      error = zipresult::createFailed;
      return nullptr;
    }
    // Regular files only: a FIFO or device of that name is refused.
    platform::Descriptor fd = files::openForReading(path);
    if (!fd.valid()) {
      error = zipresult::createFailed;
      return nullptr;
    }
    auto* result = new ZipSource;
    result->fromHandle = true;
    result->handle = std::move(fd);
    // A file opened by name is marked seekable without a check, and its archive starts at offset
    // 0.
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
    // The block is only referenced, so it must outlive the source.
    result->memoryBase = static_cast<const uint8_t*>(source);
    result->memoryLength = length;
    return result;
  }
  error = zipresult::badArguments;
  return nullptr;
}

size_t zipSourceRead(void* buffer, size_t size, size_t count, ZipSource* source) {
  // Counted before the argument checks, so a rejected call still adds one.
  ++readsOnThisThread;
  // Zero sizes, or a product that would overflow size_t, read nothing.
  if (size == 0 || count == 0 || count > SIZE_MAX / size) return 0;
  const size_t wanted = size * count;
  size_t got = 0;
  if (!source->fromHandle) {
    const uint64_t left = source->position < source->memoryLength ? source->memoryLength - source->position : 0;
    got = wanted < left ? wanted : size_t(left);
    for (size_t i = 0; i < got; ++i) static_cast<uint8_t*>(buffer)[i] = source->memoryBase[source->position + i];
    source->position += got;
    // A trailing partial item is dropped from the count though its bytes were copied: size 4 and
    // got 10 return 2.
    return got / size;
  }
  auto* bytes = static_cast<uint8_t*>(buffer);
  if (source->seekable) {
    // A failed read sets readError, which later reads never clear; got may still hold a partial
    // count.
    if (!readThroughWindow(source, bytes, wanted, got)) source->readError = true;
    source->position += got;
    return got / size;
  }
  // Position still advances here, though zipSourceTell reports 0 for such a source.
  if (!files::readHere(source->handle, bytes, wanted, got)) source->readError = true;
  source->position += got;
  return got / size;
}

uint64_t zipSourceReadsOnThisThread() { return readsOnThisThread; }

int64_t zipSourceTell(ZipSource* source) {
  if (source->fromHandle && !source->seekable) return 0;
  return int64_t(source->position);
}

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
  // Here base + offset lies in 0..end: with end 1000 and origin 2, offset -1 gives 999, offset 0
  // gives the end itself, and offset 1 was refused with 22.
  source->position = uint64_t(base + offset);
  return 0;
}

// Memory sources never report an error.
bool zipSourceError(const ZipSource* source) { return source->fromHandle && source->readError; }

void zipSourceClose(ZipSource* source) {
  // Only the descriptor is closed; the ZipSource itself is not freed here.
  if (source->fromHandle && source->handle.valid()) source->handle.close();
}
