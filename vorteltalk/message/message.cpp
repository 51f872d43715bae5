/*
 * Represents a VortelTalk message as fixed fields plus a list of custom headers, and converts it
 * to and from line-oriented wire text: "Name:value" lines, a blank line, then a body as long as
 * Content-Length. toString writes the text and, when signing is on, puts an "@VT>MD5:" line in
 * front that covers the rest; fromString reads the header lines, cuts the body, checks the digest
 * when verification is on, and folds reply serials into the type. The process-wide MessageGlobals
 * holds the verify and sign switches, read at creation through a hook that the upper layers
 * install; a second hook sends timeout notices. Message methods take the message's own lock.
 */
#include "vorteltalk/message/message.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "platform/never_destroyed.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/digest.h"
#include "vorteltalk/system/ids.h"

namespace QvObjects {

namespace VortelTalkData {

namespace {

// Installed by the layers above when the library starts (see message.h).
std::atomic<MessageCheckSettings> checkSettings{nullptr};
// Null until a layer above installs a sender; notifyTimeout then returns false.
std::atomic<TimeoutNoticeSender> noticeSender{nullptr};

}  // namespace

}  // namespace VortelTalkData

namespace {

// Types in this list are not custom; foldReplySerials puts the reply kind in front only of a
// custom type.
const char* const kSystemTypes[] = {"Quorvel", "Debug",   "Receive", "Received", "Result",    "Error",
                                    "Idle",    "Timeout", "Log",     "Ignore",   "Processed", "Launched"};

// In a non-plain version, a custom header with one of these names is written with an "@HDR>"
// prefix so that the reader does not take it as a field; the reader strips the prefix again.
const char* const kReservedHeaders[] = {"Sender",           "Sender-ID", "Target",         "Timeout",       "Type",
                                        "Response-Request", "Timestamp", "Content-Length", "Serial-Number", "Received",
                                        "Result",           "Error",     "Error-Code",     "@VT>Version"};

// In a plain version no "@HDR>" prefix is written, and reading a plain version turns stripping
// off.
bool isPlainVersion(const QoString& version) { return version == "" || version == "1.0" || version == "2.0"; }

// No separator is added, so the caller puts the colon, and any space, in the name.
void appendLine(QoString& out, const char* name, const QoString& value) { out.append(name).append(value).append('\n'); }

// A serial padded with zeros to 8 digits.
void appendPaddedSerial(QoString& out, uint32_t serial) {
  char scratch[32];
  // A serial of 42 becomes "00000042"; longer serials are not cut, and 32 bytes hold any unsigned
  // long.
  std::snprintf(scratch, sizeof scratch, "%08lu", static_cast<unsigned long>(serial));
  out.append(scratch);
}

}  // namespace

uint32_t readUnsigned32(const char* text) {
  // A null text reads as 0.
  if (text == nullptr) return 0;
  return readUnsigned32(text, text + std::strlen(text));
}

// Leading spaces are skipped and the digits stop at the first non-digit, so " 12x" gives 12; a
// text without digits gives 0, and "-5" wraps to 4294967291.
uint32_t readUnsigned32(const char* text, const char* end) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) return 0;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; p < end && std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
    // The magnitude is clamped once it passes 32 bits, so long digit runs cannot overflow the
    // 64-bit sum, and an overflow gives 0xFFFFFFFF even with a minus sign.
    if (magnitude > 0xFFFFFFFFull) {
      overflow = true;
      magnitude = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  const auto value = static_cast<uint32_t>(magnitude);
  return negative ? static_cast<uint32_t>(0u - value) : value;
}

// A new message has type "Quorvel", the current version and the present time as its timestamp.
Message::Message() : type("Quorvel"), version(kCurrentVersion) { timestamp = getTimeSeconds(); }

Message::Message(const Message& other) : QoLockable(other) {
  ObjectLock lock(&other);
  target = other.target;
  sender = other.sender;
  timeout = other.timeout;
  // An empty type in the source becomes "Quorvel" in the copy.
  type = other.type.isEmpty() ? QoString("Quorvel") : other.type;
  responseRequest = other.responseRequest;
  timestamp = other.timestamp;
  contentLength = other.contentLength;
  serialNumber = other.serialNumber;
  receivedSerial = other.receivedSerial;
  resultSerial = other.resultSerial;
  errorSerial = other.errorSerial;
  body = other.body;
  version = other.version;
  digestState = other.digestState;
  // Each header is prepended by setHeader, so the copy holds the headers in reverse order.
  for (const Header* h = other.headers_; h != nullptr; h = h->next) setHeader(h->name.c_str(), h->value.c_str());
}

Message::~Message() { deleteHeaders(); }

void Message::deleteHeaders() {
  while (headers_ != nullptr) {
    Header* next = headers_->next;
    delete headers_;
    headers_ = next;
  }
}

void Message::setHeader(const char* name, const char* value) {
  // An empty name is ignored and a null value is stored as an empty one.
  if (name == nullptr || *name == '\0') return;
  if (value == nullptr) value = "";
  setHeader(name, static_cast<int>(std::strlen(name)), value, static_cast<int>(std::strlen(value)));
}

void Message::setHeader(const char* name, int nameLength, const char* value, int valueLength) {
  if (name == nullptr || nameLength <= 0) return;
  if (value == nullptr) valueLength = 0;
  ObjectLock lock(this);
  // Names compare byte for byte and case-sensitive; an existing header keeps its place and gets
  // the new value, so names stay unique.
  for (Header* h = headers_; h != nullptr; h = h->next) {
    if (h->name.length() == nameLength && std::memcmp(h->name.c_str(), name, static_cast<size_t>(nameLength)) == 0) {
      h->value.assign(value, valueLength);
      return;
    }
  }
  auto* header = new Header(name, nameLength, value, valueLength);
  // New headers go to the front, so writeText and dump list the newest first.
  header->next = headers_;
  headers_ = header;
}

void Message::setHeaderSigned(const char* name, long value) {
  QoString text;
  text.appendSigned(value);
  setHeader(name, text.c_str());
}

void Message::setHeaderUnsigned(const char* name, uint32_t value) {
  QoString text;
  text.appendNumber(value);
  setHeader(name, text.c_str());
}

// A missing header and an empty value both give an empty string; hasHeader tells them apart.
QoString Message::getHeader(const char* name) const {
  ObjectLock lock(this);
  if (name == nullptr) return QoString();
  for (const Header* h = headers_; h != nullptr; h = h->next) {
    if (h->name == name) return h->value;
  }
  return QoString();
}

bool Message::hasHeader(const char* name) const {
  ObjectLock lock(this);
  if (name == nullptr) return false;
  for (const Header* h = headers_; h != nullptr; h = h->next) {
    if (h->name == name) return true;
  }
  return false;
}

void Message::removeHeader(const char* name) {
  if (name == nullptr) return;
  ObjectLock lock(this);
  // The link pointer lets the head and an inner node be unlinked alike; since names are unique,
  // the first match is the only one.
  for (Header** link = &headers_; *link != nullptr; link = &(*link)->next) {
    if ((*link)->name == name) {
      Header* gone = *link;
      *link = gone->next;
      delete gone;
      return;
    }
  }
}

int Message::headerCount() const {
  ObjectLock lock(this);
  int count = 0;
  for (const Header* h = headers_; h != nullptr; h = h->next) ++count;
  return count;
}

// The comparison is exact, so an empty type or "debug" in lowercase counts as custom.
bool Message::isCustomType() const {
  for (const char* system : kSystemTypes) {
    if (type == system) return false;
  }
  return true;
}

bool Message::isReservedHeader(const char* name) {
  if (name == nullptr) return false;
  for (const char* reserved : kReservedHeaders) {
    if (std::strcmp(name, reserved) == 0) return true;
  }
  return false;
}

bool Message::isEmptyQuorvel() const { return type == "Quorvel" && body.isEmpty() && !hasReplySerial(); }

// Room for the wire text of a message: its texts plus the header names and
// numbers, so that the text is allocated once.
int Message::textRoom() const {
  // The fixed names, the sender id and ten digits for every number.
  constexpr int kFixedPart = 320;
  // For each header, 7 extra bytes cover the colon, the line feed and a possible "@HDR>" prefix.
  int room = kFixedPart + version.length() + target.length() + sender.length() + type.length() +
             responseRequest.length() + body.length();
  for (const Header* h = headers_; h != nullptr; h = h->next) room += 7 + h->name.length() + h->value.length();
  return room;
}

bool Message::writeText(QoString& out) const {
  ObjectLock lock(this);
  // out is cleared first, so on failure it holds only the lines written so far.
  out = "";
  out.reserve(textRoom());
  appendLine(out, "@VT>Version:", version);
  // A message without a target or sender cannot be written, and the result is false.
  if (target.isEmpty()) return false;
  appendLine(out, "Target:", target);
  if (sender.isEmpty()) return false;
  appendLine(out, "Sender:", sender);
  out.append("Sender-ID:");
  appendSenderId(out);
  out.append('\n');
  if (timeout != 0) out.append("Timeout:").appendNumber64(timeout).append('\n');
  if (!type.isEmpty()) appendLine(out, "Type:", type);
  if (!responseRequest.isEmpty()) appendLine(out, "Response-Request:", responseRequest);
  const bool plain = isPlainVersion(version);
  for (const Header* h = headers_; h != nullptr; h = h->next) {
    if (!plain && isReservedHeader(h->name.c_str())) out.append("@HDR>");
    out.append(h->name).append(':').append(h->value).append('\n');
  }
  // The time of writing is sent, not the stored timestamp; the space after the colon is skipped by
  // readUnsigned32 when reading.
  out.append("Timestamp: ").appendNumber64(getTimeSeconds()).append('\n');
  out.append("Serial-Number:").appendNumber(serialNumber).append('\n');
  // A serial of -1 means absent and writes no line.
  if (receivedSerial != -1) out.append("Received:").appendNumber(static_cast<uint32_t>(receivedSerial)).append('\n');
  if (resultSerial != -1) out.append("Result:").appendNumber(static_cast<uint32_t>(resultSerial)).append('\n');
  if (errorSerial != -1) out.append("Error:").appendNumber(static_cast<uint32_t>(errorSerial)).append('\n');
  // Content-Length comes from the body's actual length, not from the contentLength field.
  out.append("Content-Length:").appendNumber(static_cast<uint32_t>(body.length())).append('\n');
  out.append('\n');
  out.append(body);
  return true;
}

bool Message::toString(QoString& out) const {
  QoString text;
  if (!writeText(text)) return false;
  DigestText digest;
  // A message that must be signed and cannot be (no key) would only be
  // rejected where it arrives: it is not written at all.
  if (VortelTalkData::MessageGlobals::signEnabled() &&
      !writeMessageDigest(text.c_str(), static_cast<size_t>(text.length()), digest)) {
    return false;
  }
  // Unlike writeText, this appends to out.
  out.reserve(out.length() + 10 + digest.length + text.length());
  // The digest line goes first, which is the only place readHeaderLines accepts it.
  if (digest.length > 0) out.append("@VT>MD5:", 8).append(digest.text, digest.length).append('\n');
  out.append(text);
  return true;
}

// Version, timestamp and digestState are left alone here; fromString sets them itself.
void Message::clearForReading() {
  deleteHeaders();
  timeout = 0;
  contentLength = 0;
  serialNumber = 0;
  receivedSerial = -1;
  resultSerial = -1;
  errorSerial = -1;
  target = "";
  sender = "";
  type = "";
  responseRequest = "";
  body = "";
}

namespace {

// What the header lines said about the signature: where the signed part
// starts and the digest it carries.
struct SignatureLines {
  // Set for any digest line that cannot be used, which keeps the signature from ever matching.
  bool haveDigest = false;
  bool haveMd5 = false;
  // It points into the text being read, so that text must outlive the check.
  std::string_view md5;  // inside the text being read
  // Just after the MD5 line, or at the text's start when there is none.
  const char* signedStart = nullptr;
};

// Reads the header lines up to the blank line (or the text's end) into the
// message; returns where the body starts.
const char* readHeaderLines(Message& message, const char* text, SignatureLines& signature) {
  // Starts on and turns off only when a plain version line is read, so headers read before that
  // line are still stripped.
  bool stripping = true;
  const char* const start = text;
  signature.signedStart = text;
  const char* p = text;

  // Reading ends at a blank line, at the end of the text, or at a line without a colon, which
  // consumes the rest and leaves the body empty.
  while (*p != '\0') {
    if (*p == '\n') {
      ++p;
      break;
    }
    const char* colon = std::strchr(p, ':');
    if (colon == nullptr) {
      p += std::strlen(p);
      break;
    }
    const bool firstLine = p == start;
    // The name is only compared (no copy) unless it becomes a custom header.
    const std::string_view name(p, static_cast<size_t>(colon - p));
    // The value is used in place: the fields copy it, numbers read it.
    const char* valueStart = colon + 1;
    const char* lineFeed = std::strchr(valueStart, '\n');
    // The value is not trimmed: "Sender: x" stores " x".
    const char* valueEnd = lineFeed != nullptr ? lineFeed : valueStart + std::strlen(valueStart);
    const int valueLength = static_cast<int>(valueEnd - valueStart);
    p = lineFeed != nullptr ? lineFeed + 1 : valueEnd;

    if (name == "Version" || name == "@VT>Version") {
      // "Version:2.0" is stored as "@VT>2.0", which is not plain, while "@VT>Version:2.0" stores
      // "2.0", which is.
      if (name == "Version") message.version.assign("@VT>", 4).append(valueStart, valueLength);
      else message.version.assign(valueStart, valueLength);
      if (isPlainVersion(message.version)) stripping = false;
    } else if (name == "Sender") {
      message.sender.assign(valueStart, valueLength);
    } else if (name == "Target") {
      message.target.assign(valueStart, valueLength);
    } else if (name == "Timeout") {
      // Timeout and timestamp are read as 32-bit unsigned numbers.
      message.timeout = static_cast<int64_t>(readUnsigned32(valueStart, valueEnd));
    } else if (name == "Type") {
      message.type.assign(valueStart, valueLength);
    } else if (name == "Response-Request") {
      message.responseRequest.assign(valueStart, valueLength);
    } else if (name == "Timestamp") {
      message.timestamp = static_cast<int64_t>(readUnsigned32(valueStart, valueEnd));
    } else if (name == "Content-Length") {
      message.contentLength = static_cast<int>(readUnsigned32(valueStart, valueEnd));
    } else if (name == "Serial-Number") {
      message.serialNumber = readUnsigned32(valueStart, valueEnd);
    } else if (name == "Received") {
      message.receivedSerial = static_cast<int>(readUnsigned32(valueStart, valueEnd));
    } else if (name == "Result") {
      message.resultSerial = static_cast<int>(readUnsigned32(valueStart, valueEnd));
    } else if (name == "Error") {
      message.errorSerial = static_cast<int>(readUnsigned32(valueStart, valueEnd));
    } else if (name == "@VT>Digest") {
      // The digest covers only what follows its line, so a digest line must
      // open the message: header lines before it would be applied unsigned.
      if (!signature.haveDigest && !signature.haveMd5) signature.haveDigest = true;
    } else if (name == "@VT>MD5") {
      // An MD5 line counts only as the first line with no digest line before it; the signed part
      // then starts after it.
      if (!signature.haveDigest && !signature.haveMd5 && firstLine) {
        signature.haveMd5 = true;
        signature.md5 = std::string_view(valueStart, static_cast<size_t>(valueLength));
        signature.signedStart = p;
      } else {
        signature.haveDigest = true;  // a digest line anywhere else spoils the signature
        signature.haveMd5 = false;
      }
    } else {
      // For "@HDR>Type:x" in a non-plain message, the custom header "Type" is stored instead of
      // the field.
      const size_t skip = stripping && name.substr(0, 5) == "@HDR>" ? 5 : 0;
      message.setHeader(name.data() + skip, static_cast<int>(name.size() - skip), valueStart, valueLength);
    }
  }
  return p;
}

// True when the signed part, up to the body's end, carries a digest that
// matches the one computed with our key.
bool signatureMatches(const SignatureLines& signature, const char* bodyEnd) {
  // The digest covers the text from signedStart to the end of the body, header lines included and
  // trailing line feeds excluded.
  if (!signature.haveMd5) return false;
  DigestText expected;
  writeMessageDigest(signature.signedStart, static_cast<size_t>(bodyEnd - signature.signedStart), expected);
  return digestsMatch(expected.text, static_cast<size_t>(expected.length), signature.md5.data(), signature.md5.size());
}

// A reply line ("Received", "Result", "Error") names the serial it answers:
// that serial becomes the message's own and the reply kind its type.
void foldReplySerials(Message& message) {
  // For type "Quorvel" with Received:5 and Error:6, the type becomes "Received" and then "Error",
  // and the serial ends up as 6; for the custom type "Status" with Result:17, the type becomes
  // "ResultStatus".
  if (message.type == "debug") return;
  struct Reply {
    int* serial;
    const char* name;
  };
  const Reply replies[] = {
      {&message.receivedSerial, "Received"}, {&message.resultSerial, "Result"}, {&message.errorSerial, "Error"}};
  for (const Reply& reply : replies) {
    if (*reply.serial == -1) continue;
    message.serialNumber = static_cast<uint32_t>(*reply.serial);
    *reply.serial = -1;
    if (message.type != reply.name) {
      QoString newType(reply.name);
      if (message.isCustomType()) newType.append(message.type);
      message.type = newType;
    }
  }
}

}  // namespace

const char* Message::fromString(const char* text) {
  ObjectLock lock(this);
  if (text == nullptr) text = "";
  version = "1.0";
  // A message without a target is not cleared, so fields set earlier stay unless a line overrides
  // them.
  if (!target.isEmpty()) clearForReading();
  // When verification is off, digestState stays kDigestNone.
  digestState = kDigestNone;
  SignatureLines signature;
  const char* p = readHeaderLines(*this, text, signature);

  const size_t remaining = std::strlen(p);
  const size_t wanted = static_cast<uint32_t>(contentLength);
  // The body is the shorter of Content-Length and the remaining text: Content-Length 5 over
  // "hello\n\nnext" gives "hello".
  const size_t bodyLength = wanted < remaining ? wanted : remaining;
  body.assign(p, static_cast<int>(bodyLength));
  const char* bodyEnd = p + bodyLength;

  if (VortelTalkData::MessageGlobals::verifyEnabled()) {
    digestState = signatureMatches(signature, bodyEnd) ? "" : kDigestRejected;
  }

  p = bodyEnd;
  while (*p == '\n') ++p;

  // A message with a timeout but no timestamp counts from the moment it is read, which is the
  // basis isExpired uses.
  if (timeout > 0 && timestamp == 0) timestamp = getTimeSeconds();
  foldReplySerials(*this);
  return p;
}

bool Message::isRejected() const { return digestState == kDigestRejected || digestState == kDigestNone; }

bool Message::dump(const char* event, QoString& out, bool withBody) const {
  ObjectLock lock(this);
  // Appends to out; a null event is written as empty.
  out.append("VT ").append(event != nullptr ? event : "").append("------------------\n");
  appendLine(out, "Target: ", target);
  appendLine(out, "Sender: ", sender);
  if (!type.isEmpty()) appendLine(out, "Type: ", type);
  if (!responseRequest.isEmpty()) appendLine(out, "Response-Request: ", responseRequest);
  if (timeout != 0) {
    out.append("Timeout: ").appendNumber64(timeout).append('\n');
    // The deadline shown is the timestamp plus the timeout.
    out.append("Deadline: ").appendNumber64(timestamp + timeout).append('\n');
  }
  out.append("Now: ").appendNumber64(getTimeSeconds()).append('\n');
  out.append("Serial-Number:").appendNumber(serialNumber).append('\n');
  appendLine(out, "Version:", version);
  if (receivedSerial != -1) out.append("Received: ").appendNumber(static_cast<uint32_t>(receivedSerial)).append('\n');
  if (resultSerial != -1) out.append("Result: ").appendNumber(static_cast<uint32_t>(resultSerial)).append('\n');
  if (errorSerial != -1) out.append("Error: ").appendNumber(static_cast<uint32_t>(errorSerial)).append('\n');
  out.append("Content-Length: ").appendNumber(static_cast<uint32_t>(body.length())).append('\n');
  if (headers_ != nullptr) {
    out.append("Custom Headers:\n");
    for (const Header* h = headers_; h != nullptr; h = h->next) {
      out.append("   ").append(h->name).append(": ").append(h->value).append('\n');
    }
  }
  out.append('\n');
  if (withBody) out.append(body).append('\n');
  else out.append("<<BODY OMITTED>>\n");
  return true;
}

void Message::getDiagnostics(QoString& out, const char* path) const {
  ObjectLock lock(this);
  QoString p(path != nullptr ? path : "");
  p.append("/msg").appendNumber(serialNumber);
  // Every line reads "path;flag;label;value;", where a flag of 1 marks a node whose children
  // follow under its path.
  const auto leaf = [&](const char* suffix, const char* label, const QoString& value) {
    out.append(p).append(suffix).append(";0;").append(label).append(';').append(value).append(";\n");
  };
  const auto undefinedOr = [](const QoString& value) { return value.isEmpty() ? QoString("undefined") : value; };

  out.append(p).append(";1;msg[").append(VortelTalkUtils::timeText(timestamp)).append("];");
  appendPaddedSerial(out, serialNumber);
  out.append(";\n");
  leaf("/version", "@VT>Version", version);
  leaf("/target", "Target", target);
  leaf("/sender", "Sender", sender);
  leaf("/senderid", "Sender-ID", getSenderId());
  // The timeout is shown as the deadline time rather than as a number of seconds.
  leaf("/timeout", "Timeout", timeout == 0 ? QoString("undefined") : VortelTalkUtils::timeText(timestamp + timeout));
  leaf("/type", "Type", undefinedOr(type));
  if (responseRequest.isEmpty()) leaf("/request", "Response-Request", QoString("undefined"));
  else out.append(p).append("/request;0;Response-Request;").append(responseRequest).append('\n');
  if (headers_ != nullptr) {
    out.append(p).append("/headers;1;Headers;;\n");
    for (const Header* h = headers_; h != nullptr; h = h->next) {
      out.append(p).append("/headers/").append(h->name).append(";0;").append(h->name).append(';');
      out.append(h->value).append(";\n");
    }
  } else {
    leaf("/headers", "Headers", QoString("(no headers)"));
  }
  leaf("/timestamp", "Timestamp", timestamp == 0 ? QoString("undefined") : VortelTalkUtils::timeText(timestamp));
  QoString number;
  number.appendNumber(serialNumber);
  leaf("/serialnumber", "Serial-Number", number);
  const auto serialLeaf = [&](const char* suffix, const char* label, int serial) {
    QoString value("undefined");
    if (serial != -1) {
      value = "";
      value.appendNumber(static_cast<uint32_t>(serial));
    }
    leaf(suffix, label, value);
  };
  serialLeaf("/received", "Received", receivedSerial);
  serialLeaf("/result", "Result", resultSerial);
  serialLeaf("/error", "Error", errorSerial);
  if (!body.isEmpty()) {
    out.append(p).append("/body;1;Body;").appendNumber(static_cast<uint32_t>(body.length())).append(" bytes;\n");
    const char* lineFeed = std::strchr(body.c_str(), '\n');
    const int firstLine = lineFeed != nullptr ? static_cast<int>(lineFeed - body.c_str()) : body.length();
    // Only the body's first line is shown.
    out.append(p).append("/body/text;0;Text;").append(body.c_str(), firstLine).append('\n');
  } else {
    leaf("/body", "Body", QoString("(empty)"));
  }
}

bool Message::isExpired() const {
  // A message with timestamp 1000 and timeout 30 expires at second 1030; without a timestamp it
  // never expires.
  if (timeout > 0 && timestamp > 0) return getTimeSeconds() >= timestamp + timeout;
  // An untimed "Ignore" message always counts as expired, and a negative timeout never does.
  return timeout == 0 && type == "Ignore";
}

bool Message::notifyTimeout(const char* kind, const char* queueName) const {
  // A notice is sent only for a kind that appears in Response-Request, never when the
  // TIMEOUT_DETECTOR header is "SENDER", and never without an installed sender.
  if (kind == nullptr || !responseRequest.contains(kind)) return false;
  if (getHeader("TIMEOUT_DETECTOR") == "SENDER") return false;
  const VortelTalkData::TimeoutNoticeSender send = VortelTalkData::noticeSender.load();
  return send != nullptr && send(*this, kind, queueName);
}

namespace VortelTalkData {
namespace {

std::mutex& globalsMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

// Created by get and deleted by release; while it is null, both switches report on.
MessageGlobals* globals = nullptr;

}  // namespace

void setMessageCheckSettings(MessageCheckSettings reader) { checkSettings = reader; }

MessageCheckSettings messageCheckSettings() { return checkSettings.load(); }

void setTimeoutNoticeSender(TimeoutNoticeSender sender) { noticeSender = sender; }

TimeoutNoticeSender timeoutNoticeSender() { return noticeSender.load(); }

MessageGlobals::MessageGlobals() {
  // The switches are read only here, so a reader installed later does not change globals that
  // already exist.
  if (const MessageCheckSettings reader = checkSettings.load()) reader(verify_, sign_);
}

MessageGlobals* MessageGlobals::get() {
  std::lock_guard<std::mutex> guard(globalsMutex());
  // The globals are created on the first call under the mutex, so concurrent callers get the same
  // instance.
  if (globals == nullptr) globals = new MessageGlobals;
  return globals;
}

void MessageGlobals::release() {
  std::lock_guard<std::mutex> guard(globalsMutex());
  delete globals;
  globals = nullptr;
}

bool MessageGlobals::verifyEnabled() {
  std::lock_guard<std::mutex> guard(globalsMutex());
  // With no globals, for example after term, verification counts as on.
  return globals == nullptr || globals->getVerify();
}

bool MessageGlobals::signEnabled() {
  std::lock_guard<std::mutex> guard(globalsMutex());
  return globals == nullptr || globals->getSign();
}

bool MessageGlobals::getVerify() const {
  // These use the object's own lock, separate from globalsMutex.
  ObjectLock lock(this);
  return verify_;
}

bool MessageGlobals::getSign() const {
  ObjectLock lock(this);
  return sign_;
}

void MessageGlobals::setVerify(bool on) {
  ObjectLock lock(this);
  verify_ = on;
}

void MessageGlobals::setSign(bool on) {
  ObjectLock lock(this);
  sign_ = on;
}

}  // namespace VortelTalkData

}  // namespace QvObjects
