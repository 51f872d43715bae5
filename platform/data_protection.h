// Data protection for the current user: bytes sealed so that only this user,
// with this user's key, can read them back.
//
// A blob is one format byte, a 12-byte nonce, the AES-256-GCM cipher text
// and its 16-byte tag. The key is 32 random bytes in a file beside the
// per-user registry hive (keyFile()), created on first use under an
// exclusive lock so that processes starting together agree on one key. A key
// file that is not a regular file of ours closed to everyone else (mode 0600)
// is never used. The key never leaves this module and is never logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::data_protection {

// The format byte of the blobs made here.
inline constexpr uint8_t kBlobFormat = 0x01;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
// The size of the blob of empty data: format byte, nonce and tag.
inline constexpr size_t kBlobOverhead = 1 + kNonceSize + kTagSize;

// The key file: <folder of the per-user hive>/protection.key
std::string keyFile();

// Why the last protect() or unprotect() on this thread found no usable key:
// a sentence naming the key file and what is wrong with it (a named pipe or
// device there, a link, another owner, a mode open to others, ...). Empty
// when the key was usable, and when there was simply no key yet to read.
std::string keyProblem();

// Seals `size` bytes into *blob. False, with *blob empty, when there is no
// usable key (it cannot be created, or the file is not ours and private) or
// the cipher fails.
bool protect(const void* data, size_t size, std::vector<uint8_t>* blob);

// Opens a blob made by protect() with this user's key. False, with *data
// empty, for a blob that is short, of another format, made with another key
// or altered, and when there is no usable key; a missing key file is not
// created here.
bool unprotect(const void* blob, size_t size, std::vector<uint8_t>* data);

}  // namespace platform::data_protection
