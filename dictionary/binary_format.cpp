/*
 * Loads and writes the binary dictionary format. BinaryLoader::Load reads the version and encoding
 * bytes after the magic. It sends 2.x files to LoadBlock, which adopts or copies one byte-run
 * block into the table. It sends 1.0 and 1.5 files to LoadRows, which stages every entry in
 * StagedRow lists first and inserts into the hash chains only once the whole body has parsed, so a
 * damaged 1.x body leaves the chains as they were. On the writing side, WriteBinaryHeader and
 * WriteLocaleField emit the fields in the order Load and LoadBlock read them, and WriteHashTable
 * or Serialize2 emit the body.
 */
#include "dictionary/binary_format.h"

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "dictionary/byte_io.h"
#include "dictionary/dictionary_impl.h"
#include "dictionary/in_place_block.h"
#include "dictionary/text_format.h"

namespace vandrel_private {
namespace {

// The magic is compared without its trailing NUL, so only kMagicLength bytes of it are ever read
// or written.
constexpr char kMagic[] = "Loquary Binary Format";
static_assert(sizeof kMagic - 1 == kMagicLength);

// The entries of one bucket row of a 1.x file, in file order.
struct StagedRow {
  uint16_t bucket = 0;
  std::vector<std::unique_ptr<DictionaryEntry>> entries;
};

// Builds each unit from a low byte then a high byte, whatever the machine order; an odd last byte
// is dropped, so 5 bytes give 2 units.
std::u16string unitsFromLittleEndian(const uint8_t* bytes, size_t length) {
  std::u16string units(length / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return units;
}

// A 1.x value: UTF-16 little-endian for encoding 0, else code-page bytes
// converted with the encoding as the option word.
StringImpl makeValue(const uint8_t* bytes, size_t length, uint8_t encoding) {
  // For a nonzero encoding, the encoding value itself is handed to the conversion hooks as their
  // option word.
  if (encoding == 0) return StringImpl(ByteRunValue::Make(unitsFromLittleEndian(bytes, length)));
  const int word = encoding;
  return StringImpl(ByteRunValue::Make(ConvertMultibyte({reinterpret_cast<const char*>(bytes), length}, &word)));
}

// Both spans are bounds-checked before anything is built, so a short read leaves the row unchanged
// and the caller abandons the whole load.
bool readEntry(ByteReader& r, uint64_t keyLength, uint64_t valueLength, uint8_t encoding, StagedRow& row) {
  const uint8_t* key;
  const uint8_t* value;
  if (!r.Skip(keyLength, &key) || !r.Skip(valueLength, &value)) return false;
  row.entries.push_back(std::make_unique<DictionaryEntry>(std::string(reinterpret_cast<const char*>(key), keyLength),
                                                          makeValue(value, valueLength, encoding)));
  return true;
}

// The layout is a u32 row count n, n cumulative field counts, then that many u32 lengths (key and
// value alternating), n u16 bucket ids, and finally the key and value bytes of each entry.
bool readFormat15(ByteReader& r, uint8_t encoding, std::vector<StagedRow>& rows) {
  uint32_t n;
  std::vector<uint32_t> ends;
  if (!r.U32(n, false) || !r.Array(n, ends, false)) return false;
  uint32_t previous = 0;
  for (const uint32_t end : ends) {
    // Two length fields per entry, rows in order.
    if (end < previous || end % 2 != 0) return false;
    previous = end;
  }
  std::vector<uint32_t> lengths;
  std::vector<uint16_t> ids;
  // previous now holds the final end, which is the total number of length fields.
  if (!r.Array(previous, lengths, false) || !r.Array(n, ids, false)) return false;
  for (const uint16_t id : ids) {
    if (id >= kBucketCount) return false;
  }
  size_t field = 0;
  for (uint32_t i = 0; i < n; ++i) {
    StagedRow row;
    row.bucket = ids[i];
    while (field < ends[i]) {
      const uint32_t keyLength = lengths[field++];
      const uint32_t valueLength = lengths[field++];
      if (!readEntry(r, keyLength, valueLength, encoding, row)) return false;
    }
    // Rows with no entries are dropped, so only nonempty rows reach LoadRows.
    if (!row.entries.empty()) rows.push_back(std::move(row));
  }
  return true;
}

// The layout is a u16 descriptor count n, then n pairs of a u16 bucket and a u32 offset, then the
// records. Descriptor d's records run until the position reaches offsets[d + 1], so the last
// descriptor only marks an end and its bucket is never used or checked.
bool readFormat10(ByteReader& r, uint8_t encoding, std::vector<StagedRow>& rows) {
  uint16_t n;
  if (!r.U16(n, false)) return false;
  std::vector<uint16_t> buckets(n);
  std::vector<uint32_t> offsets(n);
  for (uint16_t d = 0; d < n; ++d) {
    if (!r.U16(buckets[d], false) || !r.U32(offsets[d], false)) return false;
  }
  // With fewer than two descriptors there is no range, so the file loads as empty.
  if (n < 2) return true;
  for (uint16_t d = 0; d + 1 < n; ++d) {
    if (buckets[d] >= kBucketCount) return false;
  }
  // Offsets are on the writer's own scale: each record moves the position
  // by its key and value lengths plus 8.
  uint64_t position = offsets[0];
  for (uint16_t d = 0; d + 1 < n; ++d) {
    // A descriptor whose next offset is not larger holds no records and is skipped. position is
    // not reset for the next row, so the rows are read back to back.
    if (offsets[d] >= offsets[d + 1]) continue;
    StagedRow row;
    row.bucket = buckets[d];
    while (position < offsets[d + 1]) {
      uint32_t keyLength;
      uint32_t valueLength;
      const uint8_t* key;
      const uint8_t* value;
      if (!r.U32(keyLength, false) || !r.Skip(keyLength, &key)) return false;
      if (!r.U32(valueLength, false) || !r.Skip(valueLength, &value)) return false;
      row.entries.push_back(std::make_unique<DictionaryEntry>(
          std::string(reinterpret_cast<const char*>(key), keyLength), makeValue(value, valueLength, encoding)));
      // The 8 counts the two u32 length fields. Example: from position 0 with next offset 20, a
      // record with a 5-byte key and a 7-byte value moves position to 20, which ends the row after
      // one entry.
      position += uint64_t{keyLength} + valueLength + 8;
    }
    if (!row.entries.empty()) rows.push_back(std::move(row));
  }
  return true;
}

// Writes every unit low byte first, whatever the byte order chosen elsewhere.
void appendUnitsLittleEndian(std::string& out, std::u16string_view units) {
  ByteWriter w(out, false);
  for (const char16_t u : units) w.U16(u);
}

}  // namespace

bool HasBinaryMagic(const uint8_t* data, size_t size) {
  return size >= kMagicLength && std::memcmp(data, kMagic, kMagicLength) == 0;
}

// Reads a binary dictionary into a DictionaryImpl. A layout that is damaged
// anywhere changes nothing and clears the loaded-ok flag.
struct BinaryLoader {
  static void Load(DictionaryImpl& dict, const uint8_t* data, size_t size, bool fromMemory,
                   const std::shared_ptr<const void>& keeper) {
    // Assumes size is at least kMagicLength, which HasBinaryMagic establishes.
    ByteReader r(data + kMagicLength, size - kMagicLength);
    uint8_t major;
    uint8_t minor;
    uint8_t encoding;
    if (!r.U8(major) || !r.U8(minor) || !r.U8(encoding)) {
      dict.loadedOk = false;
      return;
    }
    // Only versions 2.1 through 2.127 carry the flag byte, whose bit 0 selects big-endian for the
    // rest of the block.
    const bool blockLayout = major == 2 && minor <= 127;
    bool big = false;
    if (blockLayout && minor >= 1) {
      uint8_t flags;
      if (!r.U8(flags)) {
        dict.loadedOk = false;
        return;
      }
      big = (flags & 1) != 0;
    }
    // From memory, a header with nothing after it counts as a failure.
    if (fromMemory && r.AtEnd()) {
      dict.loadedOk = false;
      return;
    }
    if (blockLayout) {
      LoadBlock(dict, r, big, keeper);
    } else if (major == 1 && (minor == 5 || minor == 0)) {
      LoadRows(dict, r, encoding, minor == 5);
    }
    // Any other version holds nothing this reader knows.
  }

  // The block is read where it lies when the bytes are kept alive for it
  // and the table is empty; otherwise a copy goes into the table.
  static void LoadBlock(DictionaryImpl& dict, ByteReader& r, bool big, const std::shared_ptr<const void>& keeper) {
    uint32_t localeLength;
    const uint8_t* locale;
    BlockLayout layout;
    if (!r.U32(localeLength, big) || !r.Skip(localeLength, &locale) || !ParseBlockLayout(r, big, layout)) {
      dict.loadedOk = false;
      return;
    }
    const bool adopted =
        keeper != nullptr && dict.table_->Total() == 0 && dict.table_->AdoptInPlace(InPlaceBlock::Make(layout, keeper));
    if (!adopted) {
      StagedBlock staged;
      if (!StageBlockCopy(layout, staged) || !dict.table_->CommitBlock(std::move(staged))) {
        dict.loadedOk = false;
        return;
      }
    }
    std::string name(reinterpret_cast<const char*>(locale), localeLength);
    // Resizing at the first NUL trims a name that the file padded with NULs.
    name.resize(std::strlen(name.c_str()));  // the name ends at a NUL
    dict.locale_ = std::move(name);
    // The dictionary is switched to the byte-run form, and its iterator reset, only the first time
    // a block loads.
    if (!dict.byteRun_) {
      dict.byteRun_ = true;
      dict.ResetIterator();
    }
  }

  static void LoadRows(DictionaryImpl& dict, ByteReader& r, uint8_t encoding, bool layout15) {
    std::vector<StagedRow> rows;
    if (!(layout15 ? readFormat15(r, encoding, rows) : readFormat10(r, encoding, rows))) {
      dict.loadedOk = false;
      return;
    }
    // Each row's entries stand before the bucket's older entries, in file order.
    for (StagedRow& row : rows) {
      // Inserting in reverse keeps file order if InsertAt puts each entry at the head. Example: A,
      // B inserted as B then A gives A, B, then the older entries.
      for (auto it = row.entries.rbegin(); it != row.entries.rend(); ++it) {
        dict.chains_.InsertAt(row.bucket, std::move(*it));
      }
    }
  }
};

void DictionaryImpl::LoadBinary(const uint8_t* data, size_t size, bool fromMemory,
                                const std::shared_ptr<const void>& keeper) {
  BinaryLoader::Load(*this, data, size, fromMemory, keeper);
}

void WriteBinaryHeader(std::string& out, uint8_t major, uint8_t minor, uint8_t encoding, int byteOrder) {
  out.append(kMagic, kMagicLength);
  out.push_back(static_cast<char>(major));
  out.push_back(static_cast<char>(minor));
  out.push_back(static_cast<char>(encoding));
  // This is the same condition under which Load reads a flag byte, and 1 here is the value Load
  // tests with flags & 1.
  if (major == 2 && minor >= 1 && minor <= 127) out.push_back(IsBigEndian(byteOrder) ? 1 : 0);
}

void WriteLocaleField(std::string& out, const std::optional<std::string>& name, int byteOrder) {
  // The length is written without a NUL; LoadBlock trims at the first NUL it finds.
  const std::string& text = name ? *name : std::string("en_US");
  ByteWriter w(out, IsBigEndian(byteOrder));
  w.U32(static_cast<uint32_t>(text.size()));
  w.Bytes(text.data(), text.size());
}

bool WriteHashTable(std::string& out, const HashChains& chains, bool binary, int byteOrder) {
  // Entries in bucket order, each chain from its head; entries that lookups
  // never reach (shadowed by a newer one, or filed under another bucket)
  // are left out so that the file reads back as the dictionary answers.
  std::vector<std::pair<uint32_t, const DictionaryEntry*>> entries;
  // Entries are visited in bucket order, so equal buckets are adjacent, which the grouping below
  // relies on.
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    for (const DictionaryEntry* e = chains.Head(b); e != nullptr; e = e->next) {
      if (chains.Reachable(e)) entries.emplace_back(b, e);
    }
  }

  if (!binary) {
    std::u16string text;
    // The text form is UTF-16 little-endian, like appendUnitsLittleEndian writes elsewhere.
    for (const auto& [bucket, e] : entries) AppendTextEntry(text, e->key, e->value.View());
    appendUnitsLittleEndian(out, text);
    return true;
  }

  uint64_t keyBytes = 0;
  uint64_t valueBytes = 0;
  for (const auto& [bucket, e] : entries) {
    // Value lengths are in bytes, two per UTF-16 unit.
    const size_t valueLength = e->value.View().size() * 2;
    // The u16 length fields written below hold the true lengths only because of this kMaxRun
    // check.
    if (e->key.empty() || e->key.size() > FastArray::kMaxRun || valueLength > FastArray::kMaxRun) return false;
    keyBytes += e->key.size();
    valueBytes += valueLength;
  }
  if (keyBytes > UINT32_MAX || valueBytes > UINT32_MAX || entries.size() > UINT32_MAX) return false;

  const auto n = static_cast<uint32_t>(entries.size());
  std::vector<uint32_t> bucketIds;
  std::vector<uint32_t> bucketCounts;
  for (const auto& [bucket, e] : entries) {
    // Groups consecutive entries by bucket. Example: buckets [3, 3, 7] give ids [3, 7] and counts
    // [2, 1].
    if (bucketIds.empty() || bucketIds.back() != bucket) {
      bucketIds.push_back(bucket);
      bucketCounts.push_back(0);
    }
    ++bucketCounts.back();
  }

  ByteWriter w(out, IsBigEndian(byteOrder));
  w.U32(0);  // base
  w.U8('Y');
  w.U32(n);
  w.U32(n);
  w.U32(static_cast<uint32_t>(bucketIds.size()));
  w.U32(static_cast<uint32_t>(keyBytes));
  w.U32(static_cast<uint32_t>(valueBytes));
  // Offsets are running totals from 0: keys 2 and 3 bytes long get offsets 0 and 2.
  uint32_t offset = 0;
  for (const auto& [bucket, e] : entries) {
    w.U32(offset);
    offset += static_cast<uint32_t>(e->key.size());
  }
  for (const auto& [bucket, e] : entries) w.U16(static_cast<uint16_t>(e->key.size()));
  offset = 0;
  for (const auto& [bucket, e] : entries) {
    w.U32(offset);
    offset += static_cast<uint32_t>(e->value.View().size() * 2);
  }
  for (const auto& [bucket, e] : entries) w.U16(static_cast<uint16_t>(e->value.View().size() * 2));
  for (const auto& [bucket, e] : entries) w.Bytes(e->key.data(), e->key.size());
  for (const auto& [bucket, e] : entries) {
    for (const char16_t u : e->value.View()) w.U16(u);
  }
  for (const uint32_t id : bucketIds) w.U16(static_cast<uint16_t>(id));
  for (const uint32_t count : bucketCounts) w.U32(count);
  for (uint32_t i = 0; i < n; ++i) w.U32(i);  // entries are numbered in bucket order
  w.U32(0);                                   // no extra texts
  return true;
}

bool Serialize2(std::string& out, const FastArray& table, int mode, int byteOrder, uint32_t base) {
  try {
    // Mode 3 passes false for the keys flag; mode 0 passes true.
    if (mode == 0 || mode == 3) return table.WriteBlock(out, mode != 3, IsBigEndian(byteOrder), base);
    if (mode == 1) return true;
    std::u16string text;
    table.ForEachKeyedLiveItem([&text](std::string_view key, std::string_view valueBytes) {
      // The value bytes are copied as machine-order units, and an odd last byte is dropped.
      std::u16string value(valueBytes.size() / 2, u'\0');
      if (!value.empty()) std::memcpy(value.data(), valueBytes.data(), value.size() * 2);
      AppendTextEntry(text, key, value);
    });
    appendUnitsLittleEndian(out, text);
    return true;
  } catch (...) {
    std::cerr << "Serialize2: Caught exception\n";
    return false;
  }
}

}  // namespace vandrel_private
