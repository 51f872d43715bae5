// The bytes of an archive, for minizip: a file descriptor (ours, duplicated
// or opened by name) or a block of memory, with positions told from where the
// archive starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/descriptor.h"
#include "zipreader/zip_archive.h"

struct ZipSource {
  bool fromHandle = false;
  bool seekable = false;
  platform::Descriptor handle;
  bool readError = false;
  // Where the archive starts in the file: the descriptor's position when the
  // source was opened.
  int64_t initialOffset = 0;
  const uint8_t* memoryBase = nullptr;
  uint64_t memoryLength = 0;
  uint64_t position = 0;
  // For a seekable descriptor: the archive's end (as a position), taken at
  // opening, and windows of bytes read ahead, since minizip reads its
  // headers a few bytes at a time. Two, since an entry's data is reached
  // through its central record: one stays on the central directory, the
  // other on the entries' data, and the least recently used is refilled.
  uint64_t handleEnd = 0;
  struct Window {
    std::vector<uint8_t> bytes;
    uint64_t start = 0;
    uint64_t lastUse = 0;
  };
  Window windows[2];
  uint64_t windowUses = 0;
};

// Opens a source of the given kind; null with error set on failure
// (duplicateFailed, createFailed, badArguments).
ZipSource* zipSourceOpen(const void* source, unsigned length, int kind, zipResult& error);
// Reads whole items of size bytes; returns how many were read.
size_t zipSourceRead(void* buffer, size_t size, size_t count, ZipSource* source);
// The reads asked of every source on this thread so far: how much of an
// archive an operation walks, counted rather than timed.
uint64_t zipSourceReadsOnThisThread();
int64_t zipSourceTell(ZipSource* source);
// origin 0 start, 1 current, 2 end. Returns 0, or an error: 19 for another
// origin, 29 for a source that cannot seek, 22 for a position outside the
// archive.
int zipSourceSeek(ZipSource* source, int64_t offset, int origin);
bool zipSourceError(const ZipSource* source);
// Closes the descriptor; the memory is not the source's.
void zipSourceClose(ZipSource* source);
