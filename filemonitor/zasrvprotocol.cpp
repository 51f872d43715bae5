/*
 * Encodes the client's requests and decodes the service's replies in the little-endian layout the
 * header describes. Builders call startMessage, which sizes the buffer, writes the header and
 * zeroes the payload. They then fill fixed words and, through buildStringList or BuildGroups, a
 * table of 12-byte entries followed by the NUL-terminated strings those entries point at. Readers
 * wrap a reply in Payload, whose range checks guard every word, offset and count taken from the
 * reply. Its running counters cap how much text and how many entries one reply can produce.
 * ValidateReply checks tag, session and error bit, and it turns an error reply into the service's
 * own ExMessage through ThrowErrorReply.
 */
#include "filemonitor/zasrvprotocol.h"

#include <stdexcept>

#include "filemonitor/zasrvtext.h"
#include "platform/byte_order.h"

namespace ZAsrv {
namespace {

// Least significant byte first, the order readLittleEndian32 expects on the reading side.
void put32(uint8_t* p, uint32_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
  p[2] = uint8_t(value >> 16);
  p[3] = uint8_t(value >> 24);
}

void put16(uint8_t* p, uint16_t value) {
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

using platform::byte_order::readLittleEndian32;

// Code 0 marks the fault as the client's own finding, unlike the service code that ThrowErrorReply
// carries.
[[noreturn]] void invalidLength() { throw ExMessage(0, u"Message Format, Invalid Length"); }

// Two bytes per UTF-16 unit plus the 2-byte NUL, so "C:" counts 6 bytes. The count is kept in 64
// bits so that sums over many strings can be checked before narrowing.
uint64_t stringBytes(const std::u16string& s) { return 2 * uint64_t(s.size()) + 2; }

// This check runs before startMessage sizes anything, so an oversized request throws without
// allocating its buffer.
uint32_t checkedTotal(uint64_t total) {
  if (total > UINT32_MAX) throw std::length_error("file-monitor request too large");
  return uint32_t(total);
}

// Writes a request's header and sizes the buffer; the payload is zeroed.
uint8_t* startMessage(MessageBuffer& buffer, uint32_t type, uint32_t total, uint32_t tag, uint32_t session) {
  // assign resizes and zeroes together, so words a builder leaves unwritten, such as the QueryList
  // payload, go out as zero. The length field counts only the payload: a 20-byte QueryList request
  // carries 4.
  buffer.assign(total, 0);
  WriteMessageHeader(buffer.data(), {type, total - uint32_t(MessageHeaderSize), tag, session});
  return buffer.data() + MessageHeaderSize;
}

// The caller must have sized the buffer for stringBytes(s) bytes at offset; each unit is written
// little-endian and then the NUL.
void putString(uint8_t* payload, uint32_t offset, const std::u16string& s) {
  uint8_t* p = payload + offset;
  for (char16_t c : s) {
    put16(p, c);
    p += 2;
  }
  put16(p, 0);
}

// Entry table at tableOffset, strings right behind it.
uint32_t buildStringList(MessageBuffer& buffer, uint32_t type, uint32_t tag, uint32_t session, uint32_t tableOffset,
                         const StringVector& strings, uint8_t** payloadOut) {
  // Example with tableOffset 16 and strings "a" and "bc": 16 header, 16 fixed, 24 for two entries,
  // then 4 and 6 string bytes. That gives a total of 66, with the first string at payload offset
  // 40.
  uint64_t total = MessageHeaderSize + uint64_t(tableOffset) + uint64_t(StringEntrySize) * strings.size();
  for (const auto& s : strings) total += stringBytes(s);
  uint8_t* payload = startMessage(buffer, type, checkedTotal(total), tag, session);
  // Narrowing to uint32_t here and below loses nothing, because checkedTotal has already bounded
  // the whole message.
  uint32_t stringOffset = tableOffset + StringEntrySize * uint32_t(strings.size());
  uint8_t* entry = payload + tableOffset;
  for (const auto& s : strings) {
    // An entry holds the offset from the payload start, the byte length including the NUL, and the
    // kind.
    put32(entry, stringOffset);
    put32(entry + 4, uint32_t(stringBytes(s)));
    put32(entry + 8, StringKind);
    putString(payload, stringOffset, s);
    stringOffset += uint32_t(stringBytes(s));
    entry += StringEntrySize;
  }
  *payloadOut = payload;
  return uint32_t(total);
}

// A view of a reply's payload that answers whether a range lies inside it.
class Payload {
 public:
  // total must be at least MessageHeaderSize, otherwise size_ wraps; every reader checks this
  // before building a Payload.
  Payload(size_t total, const uint8_t* reply) : data_(reply + MessageHeaderSize), size_(total - MessageHeaderSize) {}

  uint64_t size() const { return size_; }
  // Comparing length against size_ - offset only after checking offset <= size_ means no addition
  // can overflow. With size 20, offset 16 and length 4 the range holds; with offset 18 it fails.
  bool holds(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  // index counts 32-bit words from the payload start, so word(2) reads bytes 8 to 11.
  uint32_t word(unsigned index) const {
    if (!holds(uint64_t(index) * 4, 4)) invalidLength();
    return readLittleEndian32(data_ + 4 * index);
  }
  uint32_t at(uint64_t offset) const {
    if (!holds(offset, 4)) invalidLength();
    return readLittleEndian32(data_ + offset);
  }

  // The string of an entry: byteLength bytes at offset, up to its NUL. The
  // bytes read so far are counted, so entries that all point at one long
  // string cannot make the decoded text many times larger than the reply.
  std::u16string string(uint64_t offset, uint64_t byteLength) {
    // The whole declared length is checked and charged even when a NUL ends the text early.
    if (byteLength % 2 != 0 || !holds(offset, byteLength)) invalidLength();
    spend(byteLength);
    std::u16string s;
    for (uint64_t i = 0; i < byteLength; i += 2) {
      // The unit is assembled byte by byte, so an unaligned offset reads correctly.
      const char16_t c = char16_t(data_[offset + i] | data_[offset + i + 1] << 8);
      if (c == 0) break;
      s += c;
    }
    return s;
  }

  // A string read up to its NUL, which must lie inside the payload.
  std::u16string terminatedString(uint64_t offset) {
    std::u16string s;
    // With no declared length, the scan stops only at a NUL or at the payload end; a missing
    // terminator ends in invalidLength instead of a read past the reply.
    for (uint64_t i = offset;; i += 2) {
      if (!holds(i, 2)) invalidLength();
      const char16_t c = char16_t(data_[i] | data_[i + 1] << 8);
      if (c == 0) break;
      s += c;
    }
    // The charge, NUL included, is taken after the scan, so names repeated at one offset still use
    // up the size_-byte budget.
    spend(2 * uint64_t(s.size()) + 2);
    return s;
  }

  // Entries beyond what the payload could hold on its own are refused.
  void spendEntries(uint64_t count) {
    // The total runs across all groups of one reply: a 120-byte payload allows at most 10 entries
    // in all.
    entries_ += count;
    if (entries_ > size_ / StringEntrySize) invalidLength();
  }

 private:
  void spend(uint64_t bytes) {
    decoded_ += bytes;
    if (decoded_ > size_) invalidLength();
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t decoded_ = 0;
  uint64_t entries_ = 0;
};

// Only these three types carry a status word; replies of any other type pass CheckReplyStatus
// unchecked.
bool isStatusReply(uint32_t type) {
  return type == ReplyFoldersWithFlags || type == ReplyFolders || type == ReplyGroups;
}

}  // namespace

MessageHeader ReadMessageHeader(const uint8_t* bytes) {
  return {readLittleEndian32(bytes), readLittleEndian32(bytes + 4), readLittleEndian32(bytes + 8),
          readLittleEndian32(bytes + 12)};
}

void WriteMessageHeader(uint8_t* bytes, const MessageHeader& header) {
  put32(bytes, header.type);
  put32(bytes + 4, header.payloadLength);
  put32(bytes + 8, header.tagId);
  put32(bytes + 12, header.sessionId);
}

// Sixteen bytes in order: 32-bit signature, two 16-bit fields, then two 32-bit words.
void ClientIdentity::WriteTo(uint8_t* bytes) const {
  put32(bytes, signature);
  put16(bytes + 4, version);
  put16(bytes + 6, language);
  put32(bytes + 8, creator);
  put32(bytes + 12, reserved);
}

// The ANSI text is converted once, so what() can return a pointer that lives as long as the
// exception.
ExMessage::ExMessage(int code, const std::u16string& message)
    : ansiMessage_(toAnsi(message)), code_(code), message_(message) {}

ExMessage::~ExMessage() = default;

const char* ExMessage::what() const noexcept { return ansiMessage_.c_str(); }

uint32_t BuildHello(MessageBuffer& buffer, uint32_t tag, uint32_t session, const ClientIdentity& identity,
                    uint32_t word0, uint32_t word1) {
  // The payload is two caller words followed by the 16-byte identity, 24 bytes in all, making a
  // 40-byte request.
  constexpr uint32_t total = MessageHeaderSize + 24;
  uint8_t* payload = startMessage(buffer, MsgHello, total, tag, session);
  put32(payload, word0);
  put32(payload + 4, word1);
  identity.WriteTo(payload + 8);
  return total;
}

uint32_t BuildQueryList(MessageBuffer& buffer, uint32_t tag, uint32_t session) {
  constexpr uint32_t total = MessageHeaderSize + 4;
  startMessage(buffer, MsgQueryList, total, tag, session);
  return total;
}

uint32_t BuildFoldersWithFlags(MessageBuffer& buffer, uint32_t tag, uint32_t session, const StringVector& strings,
                               unsigned char flag0, unsigned char flag1, unsigned char flag2) {
  uint8_t* payload = nullptr;
  // Seven words (28 bytes) precede the entry table: three flags, a zero word, count, entry size
  // and table offset. The 28 written last must equal the tableOffset passed here.
  const uint32_t total = buildStringList(buffer, MsgSendFoldersWithFlags, tag, session, 28, strings, &payload);
  put32(payload, flag0);
  put32(payload + 4, flag1);
  put32(payload + 8, flag2);
  put32(payload + 12, 0);
  put32(payload + 16, uint32_t(strings.size()));
  put32(payload + 20, StringEntrySize);
  put32(payload + 24, 28);
  return total;
}

uint32_t BuildFolders(MessageBuffer& buffer, uint32_t tag, uint32_t session, const StringVector& strings) {
  uint8_t* payload = nullptr;
  // Same layout as the flagged form without the three flag words, so the table starts at 16.
  const uint32_t total = buildStringList(buffer, MsgSendFolders, tag, session, 16, strings, &payload);
  put32(payload, 0);
  put32(payload + 4, uint32_t(strings.size()));
  put32(payload + 8, StringEntrySize);
  put32(payload + 12, 16);
  return total;
}

uint32_t BuildQueryGroups(MessageBuffer& buffer, uint32_t tag, uint32_t session, unsigned char selector) {
  constexpr uint32_t total = MessageHeaderSize + 4;
  uint8_t* payload = startMessage(buffer, MsgQueryGroups, total, tag, session);
  put32(payload, selector);
  return total;
}

uint32_t BuildGroups(MessageBuffer& buffer, uint32_t tag, uint32_t session, const Groups& groups) {
  constexpr uint32_t recordsOffset = 16;
  // The first pass only sizes the message. Both passes skip empty groups the same way, so counts
  // and offsets agree.
  uint64_t groupCount = 0;
  uint64_t itemCount = 0;
  uint64_t textBytes = 0;
  for (const auto& [name, items] : groups) {
    if (items.empty()) continue;
    ++groupCount;
    itemCount += items.size();
    textBytes += stringBytes(name);
    for (const auto& item : items) textBytes += stringBytes(item);
  }
  // Example: one group "g" with items "a" and "bc" gives 16+16+24+24+(4+4+6) = 94 bytes.
  const uint64_t total =
      MessageHeaderSize + recordsOffset + GroupRecordSize * groupCount + StringEntrySize * itemCount + textBytes;
  uint8_t* payload = startMessage(buffer, MsgSendGroups, checkedTotal(total), tag, session);
  put32(payload, 0);
  put32(payload + 4, uint32_t(groupCount));
  put32(payload + 8, GroupRecordSize);
  put32(payload + 12, recordsOffset);

  // Records come first, then every group's item entries in one shared table, then all strings,
  // each name before its items.
  uint8_t* record = payload + recordsOffset;
  uint32_t itemTable = recordsOffset + GroupRecordSize * uint32_t(groupCount);
  uint32_t stringOffset = itemTable + StringEntrySize * uint32_t(itemCount);
  for (const auto& [name, items] : groups) {
    if (items.empty()) continue;
    put32(record, stringOffset);
    put32(record + 4, uint32_t(stringBytes(name)));
    put32(record + 8, StringKind);
    put32(record + 12, uint32_t(items.size()));
    put32(record + 16, StringEntrySize);
    put32(record + 20, itemTable);
    putString(payload, stringOffset, name);
    stringOffset += uint32_t(stringBytes(name));
    for (const auto& item : items) {
      // itemTable advances across groups, so each record's offset at +20 points at its own run of
      // entries.
      uint8_t* entry = payload + itemTable;
      put32(entry, stringOffset);
      put32(entry + 4, uint32_t(stringBytes(item)));
      put32(entry + 8, StringKind);
      putString(payload, stringOffset, item);
      stringOffset += uint32_t(stringBytes(item));
      itemTable += StringEntrySize;
    }
    record += GroupRecordSize;
  }
  return uint32_t(total);
}

HelloReply ParseHelloReply(size_t total, const uint8_t* reply) {
  // Word 2 of the payload ends at byte 28; a shorter reply has no session id.
  if (total < MessageHeaderSize + 12) invalidLength();
  const Payload payload(total, reply);
  HelloReply result;
  result.sessionId = payload.word(2);
  if (total >= MessageHeaderSize + 24) {
    for (unsigned i = 0; i < 3; ++i) result.extra[i] = payload.word(3 + i);
  }
  return result;
}

// Word 0 is the count and word 2 the table offset. Checking the table range first bounds count by
// payload size / 12 before reserve allocates.
void DecodeStringList(size_t total, const uint8_t* reply, StringVector& out) {
  if (total < MessageHeaderSize) invalidLength();
  Payload payload(total, reply);
  const uint32_t count = payload.word(0);
  const uint32_t table = payload.word(2);
  if (!payload.holds(table, uint64_t(StringEntrySize) * count)) invalidLength();
  StringVector strings;
  strings.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = table + uint64_t(StringEntrySize) * i;
    strings.push_back(payload.string(payload.at(entry), payload.at(entry + 4)));
  }
  // Decoding into a local vector leaves out untouched when any string throws.
  out.insert(out.end(), std::make_move_iterator(strings.begin()), std::make_move_iterator(strings.end()));
}

void DecodeGroups(size_t total, const uint8_t* reply, Groups& out) {
  if (total < MessageHeaderSize) invalidLength();
  Payload payload(total, reply);
  // Here the count is word 1 and the table offset word 3, one word later than in a string list.
  const uint32_t groupCount = payload.word(1);
  const uint32_t table = payload.word(3);
  if (!payload.holds(table, uint64_t(GroupRecordSize) * groupCount)) invalidLength();
  Groups groups;
  groups.reserve(groupCount);
  for (uint32_t g = 0; g < groupCount; ++g) {
    const uint64_t record = table + uint64_t(GroupRecordSize) * g;
    const uint32_t itemCount = payload.at(record + 12);
    const uint32_t itemTable = payload.at(record + 20);
    // Each item table is range-checked before reserve, and spendEntries bounds the sum over groups
    // even when several records share one table.
    if (!payload.holds(itemTable, uint64_t(StringEntrySize) * itemCount)) invalidLength();
    payload.spendEntries(itemCount);
    std::pair<std::u16string, StringVector> group;
    // The name is read up to its NUL; the record's length field at +4 is not consulted.
    group.first = payload.terminatedString(payload.at(record));
    group.second.reserve(itemCount);
    for (uint32_t i = 0; i < itemCount; ++i) {
      const uint64_t entry = itemTable + uint64_t(StringEntrySize) * i;
      group.second.push_back(payload.string(payload.at(entry), payload.at(entry + 4)));
    }
    groups.push_back(std::move(group));
  }
  out.insert(out.end(), std::make_move_iterator(groups.begin()), std::make_move_iterator(groups.end()));
}

void CheckReplyStatus(size_t total, const uint8_t* reply) {
  if (total < MessageHeaderSize) throw ExMessage(0, u"Bogus Response");
  const MessageHeader header = ReadMessageHeader(reply);
  if (!isStatusReply(header.type)) return;
  const Payload payload(total, reply);
  // A nonzero status word means the service refused the request.
  if (payload.word(0) != 0) throw ExMessage(0, u"Invalid Response");
}

void ThrowErrorReply(size_t total, const uint8_t* reply) {
  if (total < MessageHeaderSize) invalidLength();
  Payload payload(total, reply);
  // The code is word 0 taken as a signed int. The text is the first entry of the table whose
  // offset is word 3; word 1 gives the entry count.
  const int code = int(payload.word(0));
  const uint32_t count = payload.word(1);
  // A zero count gives an empty message without touching the table.
  if (count == 0) throw ExMessage(code, u"");
  const uint32_t table = payload.word(3);
  const std::u16string text = payload.string(payload.at(table), payload.at(uint64_t(table) + 4));
  throw ExMessage(code, text);
}

void ValidateReply(size_t total, const uint8_t* reply, uint32_t tagId, uint32_t sessionId) {
  if (total < MessageHeaderSize) invalidLength();
  const MessageHeader header = ReadMessageHeader(reply);
  // Tag is checked before session, so a reply meant for another request reports a tag mismatch
  // even if its session also differs.
  if (header.tagId != tagId) throw ExMessage(0, u"Message Format, Invalid Tag Id");
  if (sessionId != AnySession && header.sessionId != sessionId) {
    throw ExMessage(0, u"Message Format, Invalid Session Id");
  }
  // ThrowErrorReply always throws, so an error reply never returns from here.
  if (header.type & ErrorReplyBit) ThrowErrorReply(total, reply);
}

}  // namespace ZAsrv
