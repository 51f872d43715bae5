// One message between applications: fixed header fields, custom headers and
// a body, with its text form on the wire and its keyed digest line.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// One custom header of a message; the endpoint class knows it as
// MessageHeader.
class MessageHeader : public QoHeap {
 public:
  MessageHeader(const char* headerName, const char* headerValue) : name(headerName), value(headerValue) {}
  MessageHeader(const char* headerName, int nameLength, const char* headerValue, int valueLength)
      : name(headerName, nameLength), value(headerValue, valueLength) {}
  MessageHeader* next = nullptr;
  QoString name;
  QoString value;
};

// Known to the library's users as Message.
class Message : public QoLockable {
 public:
  using Header = MessageHeader;

  // Digest states.
  static constexpr const char* kDigestNone = "NODIGEST";
  static constexpr const char* kDigestRejected = "REJECTED";
  // Version of a new message.
  static constexpr const char* kCurrentVersion = "2.05";

  Message();
  // Copies every field; the headers arrive in the reverse order. An empty
  // type becomes "Quorvel".
  Message(const Message& other);
  Message& operator=(const Message&) = delete;
  ~Message() override;

  // Custom headers. A new header goes to the front of the list.
  void setHeader(const char* name, const char* value);
  // The same for counted texts without a NUL inside (the reader's lines).
  void setHeader(const char* name, int nameLength, const char* value, int valueLength);
  void setHeaderSigned(const char* name, long value);        // "%ld"
  void setHeaderUnsigned(const char* name, uint32_t value);  // "%lu"
  QoString getHeader(const char* name) const;
  bool hasHeader(const char* name) const;
  void removeHeader(const char* name);
  const Header* firstHeader() const { return headers_; }
  int headerCount() const;

  bool isCustomType() const;
  static bool isReservedHeader(const char* name);

  // The wire text; false (and a partial out) when target or sender is empty.
  bool writeText(QoString& out) const;
  // Appends the digest line (when signing) and the wire text; false when the
  // text cannot be written, or must be signed and there is no digest key,
  // and then nothing is appended.
  bool toString(QoString& out) const;
  // Reads one message from the start of a NUL-terminated text and returns
  // the position after it.
  const char* fromString(const char* text);

  bool isRejected() const;
  bool dump(const char* event, QoString& out, bool withBody) const;
  void getDiagnostics(QoString& out, const char* path) const;

  // Queue lifetime.
  bool isExpired() const;
  // Tells the sender that this message is being discarded, when it asked
  // for the kind. Returns the send's result.
  bool notifyTimeout(const char* kind, const char* queueName) const;

  // True when at least one of the three reply serials is set.
  bool hasReplySerial() const { return receivedSerial != -1 || resultSerial != -1 || errorSerial != -1; }
  // An empty "Quorvel" message that is no reply: dropped without a word.
  bool isEmptyQuorvel() const;

  QoString target;
  QoString sender;
  int64_t timeout = 0;
  QoString type;
  QoString responseRequest;
  int64_t timestamp = 0;
  int contentLength = 0;
  uint32_t serialNumber = 0;
  int receivedSerial = -1;
  int resultSerial = -1;
  int errorSerial = -1;
  QoString body;
  QoString version;
  QoString digestState;

 private:
  void clearForReading();
  int textRoom() const;
  void deleteHeaders();

  Header* headers_ = nullptr;
};

// Reads a number as the 32-bit strtoul did: base 10, leading blanks skipped,
// an optional sign, saturating at 4294967295; 0 when nothing parses.
uint32_t readUnsigned32(const char* text);
// The same for the bytes [text, end), which need no NUL after them.
uint32_t readUnsigned32(const char* text, const char* end);

namespace VortelTalkData {

// Where MessageGlobals takes its first settings from: the connectors layer
// installs a reader of the own application's record. Without one both
// switches start on.
using MessageCheckSettings = void (*)(bool& verify, bool& sign);
void setMessageCheckSettings(MessageCheckSettings reader);
MessageCheckSettings messageCheckSettings();

// Sends the notice of a message that timed out in a queue (the endpoint
// layer installs it: serial numbers and the main endpoint live there).
// Without one no notice goes out.
using TimeoutNoticeSender = bool (*)(const Message& expired, const char* kind, const char* queueName);
void setTimeoutNoticeSender(TimeoutNoticeSender sender);
TimeoutNoticeSender timeoutNoticeSender();

// The process-wide switches for signing outgoing and verifying incoming
// messages. Both are on until the installed-application registry says
// otherwise.
class MessageGlobals : public QoLockable {
 public:
  // Creates the switches on first use.
  static MessageGlobals* get();
  // Deletes them (library end).
  static void release();

  // Read the switches; on when they do not exist.
  static bool verifyEnabled();
  static bool signEnabled();

  bool getVerify() const;
  bool getSign() const;
  void setVerify(bool on);
  void setSign(bool on);

 private:
  MessageGlobals();
  bool verify_ = true;
  bool sign_ = true;
};

}  // namespace VortelTalkData

}  // namespace QvObjects
