// The binary dictionary format: a header ("Loquary Binary Format", version,
// encoding, flags) and one of three layouts. 1.0 and 1.5 fill the hash
// form; 2.x holds one block of the byte-run table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "dictionary/fast_array.h"
#include "dictionary/hash_chains.h"

namespace vandrel_private {

inline constexpr size_t kMagicLength = 21;
bool HasBinaryMagic(const uint8_t* data, size_t size);

// The header of a written file: always version 2.1 with its flag byte.
void WriteBinaryHeader(std::string& out, uint8_t major, uint8_t minor, uint8_t encoding, int byteOrder);
// u32 length and the name; without a name, "en_US".
void WriteLocaleField(std::string& out, const std::optional<std::string>& name, int byteOrder);

// A hash-form dictionary as one 2.x block (binary) or as text lines. Only
// entries that lookups reach are written. False when an entry does not fit
// the binary layout (an empty key, or a key or value over 65,535 bytes).
bool WriteHashTable(std::string& out, const HashChains& chains, bool binary, int byteOrder);
// A byte-run table: modes 0 (binary with keys) and 3 (binary without keys),
// 1 (nothing), any other mode text lines of the live items with keys.
bool Serialize2(std::string& out, const FastArray& table, int mode, int byteOrder, uint32_t base);

// Byte order arguments: 0 is big-endian, anything else little-endian.
inline bool IsBigEndian(int byteOrder) { return byteOrder == 0; }

}  // namespace vandrel_private
