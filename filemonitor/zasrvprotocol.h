// The messages of the file-monitor service's pipe, as the client writes and
// reads them.
//
// A message is a 16-byte header (type, payload length, tag id, session id;
// 32-bit little-endian words) followed by its payload. Strings travel as
// UTF-16LE with their NUL, addressed by 12-byte entries (offset from the
// payload start, byte length, kind 5).
//
// The builders write a request into a growing buffer and return its total
// length. The readers take a whole reply (total length and bytes) and check
// every offset, count and length against the payload before they use it;
// anything malformed or refused is a ZAsrv::ExMessage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace ZAsrv {

enum MessageType : uint32_t {
  MsgHello = 0x101,
  MsgQueryList = 0x10100,
  MsgSendFoldersWithFlags = 0x10101,
  MsgSendFolders = 0x10102,
  MsgQueryGroups = 0x10103,
  MsgSendGroups = 0x10104,
};

// Status replies to the three sending requests.
constexpr uint32_t ReplyFoldersWithFlags = 0x10201;
constexpr uint32_t ReplyFolders = 0x10202;
constexpr uint32_t ReplyGroups = 0x10204;

// Set in the type of an error reply.
constexpr uint32_t ErrorReplyBit = 0x400;

constexpr size_t MessageHeaderSize = 16;
constexpr uint32_t StringEntrySize = 12;
constexpr uint32_t GroupRecordSize = 24;
constexpr uint32_t StringKind = 5;

// The expected session of the greeting's reply: any.
constexpr uint32_t AnySession = 0xFFFFFFFF;

// The largest reply payload the client accepts; the header of a longer one is
// refused before anything is allocated.
constexpr uint32_t MaxReplyPayload = 1024 * 1024;

struct MessageHeader {
  uint32_t type = 0;
  uint32_t payloadLength = 0;
  uint32_t tagId = 0;
  uint32_t sessionId = 0;
};

// Reads the header at the start of at least 16 bytes.
MessageHeader ReadMessageHeader(const uint8_t* bytes);
void WriteMessageHeader(uint8_t* bytes, const MessageHeader& header);

// The client's identity in the greeting. Default-constructed it is the
// launcher's: word 0xED170400, 0x0100, language 0x0409, 'ctnt', zero.
struct ClientIdentity {
  uint32_t signature = 0xED170400;
  uint16_t version = 0x0100;
  uint16_t language = 0x0409;
  uint32_t creator = 0x63746E74;
  uint32_t reserved = 0;

  // The 16 bytes as sent.
  void WriteTo(uint8_t* bytes) const;
};

// A malformed or refused reply: a code (0 for the client's own findings, the
// service's code for an error reply) and a message.
class ExMessage : public std::exception {
 public:
  ExMessage(int code, const std::u16string& message);
  ~ExMessage() override;
  ExMessage(const ExMessage&) = default;
  ExMessage& operator=(const ExMessage&) = default;

  // The message in the ANSI code page.
  const char* what() const noexcept override;
  int code() const { return code_; }
  const std::u16string& message() const { return message_; }

 private:
  std::string ansiMessage_;
  int code_;
  std::u16string message_;
};

using StringVector = std::vector<std::u16string>;
using Groups = std::vector<std::pair<std::u16string, StringVector>>;
using MessageBuffer = std::vector<uint8_t>;

// Builders: each resizes the buffer to the request and returns its total
// length. A request that would not fit a 32-bit length throws
// std::length_error.
uint32_t BuildHello(MessageBuffer& buffer, uint32_t tag, uint32_t session, const ClientIdentity& identity,
                    uint32_t word0, uint32_t word1);
uint32_t BuildQueryList(MessageBuffer& buffer, uint32_t tag, uint32_t session);
uint32_t BuildFoldersWithFlags(MessageBuffer& buffer, uint32_t tag, uint32_t session, const StringVector& strings,
                               unsigned char flag0, unsigned char flag1, unsigned char flag2);
uint32_t BuildFolders(MessageBuffer& buffer, uint32_t tag, uint32_t session, const StringVector& strings);
uint32_t BuildQueryGroups(MessageBuffer& buffer, uint32_t tag, uint32_t session, unsigned char selector);
// Only groups with at least one item are written.
uint32_t BuildGroups(MessageBuffer& buffer, uint32_t tag, uint32_t session, const Groups& groups);

// The greeting's reply.
struct HelloReply {
  uint32_t sessionId = 0;
  // Payload words 3 to 5; zero when the reply is shorter than 40 bytes.
  uint32_t extra[3] = {0, 0, 0};
};

// Readers. Each takes the reply's total length (header included) and its
// bytes; nothing is appended unless the whole reply decodes.
// A reply too short to hold the session id is refused.
HelloReply ParseHelloReply(size_t total, const uint8_t* reply);
void DecodeStringList(size_t total, const uint8_t* reply, StringVector& out);
void DecodeGroups(size_t total, const uint8_t* reply, Groups& out);
// The status of a reply to a sending request.
void CheckReplyStatus(size_t total, const uint8_t* reply);
// Throws the ExMessage of an error reply (its code and first string).
[[noreturn]] void ThrowErrorReply(size_t total, const uint8_t* reply);
// Length, tag, session (unless AnySession) and error bit, in that order.
void ValidateReply(size_t total, const uint8_t* reply, uint32_t tagId, uint32_t sessionId);

}  // namespace ZAsrv
