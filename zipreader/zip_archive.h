// A small reader of ZIP archives, used to unpack content kits.
//
// An archive is read from a file name, an open file descriptor or a block of
// memory; its entries are listed with their names, attributes, times and
// sizes, and extracted to a file, a descriptor or a caller's buffer. The
// archive format itself is read by minizip over zlib; this layer feeds it the
// bytes and maps what it finds.
//
// No operation throws. Each returns a result code (zipResult) and also leaves
// it in lastZipResult, which is kept per thread; beside it, lastZipWriteError
// keeps the system's reason when writing an extracted entry failed.
//
// Entry names are outside input. Extraction creates folders and files only
// below the reader's root folder (the current folder when the archive was
// opened) for relative names: absolute names, drive names and ".." parts are
// refused, and no symbolic link on the way is followed. A file is written
// under a temporary name beside its own and put in place only once its data
// checked out, so no file cut short (a bad entry, a kill) ever stands under
// its name and a bad entry never destroys the file it was to replace.
#pragma once

#include <cstdint>
#include <ctime>

using zipResult = int32_t;

// Result codes. An archive that minizip cannot open leaves minizip's own
// negative code instead (-1 read or seek failure, -103 not a zip file).
namespace zipresult {
constexpr zipResult success = 0;
constexpr zipResult duplicateFailed = 0x100;
constexpr zipResult createFailed = 0x200;
constexpr zipResult allocationFailed = 0x300;
constexpr zipResult writeFailed = 0x400;
constexpr zipResult notFound = 0x500;
constexpr zipResult moreData = 0x600;
constexpr zipResult corrupt = 0x700;
constexpr zipResult readFailed = 0x800;
constexpr zipResult badArguments = 0x10000;
constexpr zipResult notMemoryArchive = 0x20000;
constexpr zipResult memoryTooSmall = 0x30000;
constexpr zipResult previousError = 0x40000;
constexpr zipResult alreadyEnded = 0x50000;
constexpr zipResult sizeWrong = 0x60000;
constexpr zipResult partlyUnzipped = 0x70000;
constexpr zipResult mixedModes = 0x80000;
constexpr zipResult notInitialised = 0x1000000;
constexpr zipResult cannotSeek = 0x2000000;
constexpr zipResult cannotChangeMind = 0x4000000;
constexpr zipResult inflateFailed = 0x5000000;
// Passed to formatZipMessage: the thread's last result.
constexpr zipResult last = 1;
}  // namespace zipresult

// What a source or target is.
constexpr int zipFromHandle = 1;    // points to an int: an open file descriptor
constexpr int zipFromFileName = 2;  // a NUL-terminated UTF-16 path (char16_t)
constexpr int zipFromMemory = 3;    // a block of bytes and its length

// Entry attributes, with the values of the Windows file attributes.
constexpr uint32_t zipAttributeReadOnly = 0x01;
constexpr uint32_t zipAttributeHidden = 0x02;
constexpr uint32_t zipAttributeSystem = 0x04;
constexpr uint32_t zipAttributeDirectory = 0x10;
constexpr uint32_t zipAttributeArchive = 0x20;
constexpr uint32_t zipAttributeNormal = 0x80;

constexpr int zipNameLength = 260;

struct ZipEntry {
  // The entry's index; for index -1, the number of entries.
  int index;
  // The name as stored (relative, "/" or "\" separators), at most 259
  // characters and a NUL; the rest is zero.
  char16_t name[zipNameLength];
  uint32_t attributes;
  timespec accessTime;
  timespec creationTime;
  timespec writeTime;
  int64_t compressedSize;
  int64_t uncompressedSize;
};

// The same with the name in the archive's own 8-bit form.
struct ZipEntryAnsi {
  int index;
  char name[zipNameLength];
  uint32_t attributes;
  timespec accessTime;
  timespec creationTime;
  timespec writeTime;
  int64_t compressedSize;
  int64_t uncompressedSize;
};

struct ZipHandle;

extern thread_local zipResult lastZipResult;
// The system's error number (errno) of the write that failed when the last
// result is writeFailed because the target could not take the data (a full
// disk, a file-size limit); 0 after every other result, a writeFailed that
// came from reading the archive included.
extern thread_local int lastZipWriteError;

// Opens an archive; null on failure (lastZipResult tells why). For
// zipFromMemory the block is neither copied nor owned and must outlive the
// handle. A file name must name a regular file.
ZipHandle* openZipArchive(const void* source, unsigned length, int kind);

// The entry at index, or with index -1 the number of entries.
zipResult getZipEntry(ZipHandle* handle, int index, ZipEntry& entry);
zipResult getZipEntryAnsi(ZipHandle* handle, int index, ZipEntryAnsi& entry);

// The entry of that name (the first, when several have it); notFound with
// index -1 when there is none. The names are indexed at the first lookup.
zipResult findZipEntry(ZipHandle* handle, const char16_t* name, bool ignoreCase, int& index, ZipEntry& entry);

// Extracts an entry. zipFromHandle: target points to an int descriptor,
// written at its position. zipFromFileName: target is a UTF-16 path; a folder
// entry creates its folders below the root and ignores the target. zipFromMemory:
// target is a buffer of length bytes; repeated calls give moreData until the
// last part, which gives success.
zipResult extractZipEntry(ZipHandle* handle, int index, void* target, unsigned length, int kind);
// Extracts an entry to a file name.
zipResult extractZipEntry(ZipHandle* handle, int index, const char16_t* fileName);

// Closes the archive and frees the handle.
zipResult closeZipArchive(ZipHandle* handle);

// The text of a result code (zipresult::last: the thread's last result).
// Copies at most size - 1 characters and a NUL into buffer (nothing when it
// is null or size is 0) and returns the text's full length.
unsigned formatZipMessage(zipResult code, char* buffer, unsigned size);

// Whether an entry name may be used below a root: not empty, not absolute,
// no drive name, and no ".." part ("\" counts as a separator).
bool zipEntryNameIsSafe(const char16_t* name);
