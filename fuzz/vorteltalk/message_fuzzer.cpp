// Reads arbitrary bytes as received datagrams: every message in them, with
// digest verification on or off (the first byte chooses), then renders each
// message the ways the library does. Every message that can be written is
// written, signed, and read again: the second reading must give every field
// of the first, and its signature must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using Message = QvObjects::VortelTalk::Message;
using QvObjects::VortelTalkData::MessageGlobals;

bool prepared = [] {
  QvObjects::setPlatformIds("F022", "FUZZKEY");
  return true;
}();

// Header lines the reader takes for fields or signatures rather than
// custom headers.
bool readerTakes(std::string_view name) {
  for (const char* field :
       {"Version", "@VT>Version", "Sender", "Target", "Timeout", "Type", "Response-Request", "Timestamp",
        "Content-Length", "Serial-Number", "Received", "Result", "Error", "@VT>Digest", "@VT>MD5"}) {
    if (name == field) return true;
  }
  return false;
}

// Whether a custom header comes back as itself. Two kinds cannot, whatever
// the writer does: a name the reader would take as a field (on a plain
// version the writer marks no reserved name, and some names the reader takes
// are not reserved), and a name that reads as another header line (one that
// begins with a line feed ends the header lines; one beginning with "@HDR>"
// loses that prefix on a marked version).
bool readsBackAsItself(const QoString& name, bool plain) {
  const std::string_view text(name.c_str(), static_cast<size_t>(name.length()));
  const bool marked = !plain && Message::isReservedHeader(name.c_str());
  if (!marked && readerTakes(text)) return false;
  if (text.front() == '\n') return false;
  return plain || marked || text.substr(0, 5) != "@HDR>";
}

bool isPlainVersion(const QoString& version) { return version == "" || version == "1.0" || version == "2.0"; }

std::map<std::string, std::string> headersOf(const Message& m) {
  std::map<std::string, std::string> headers;
  for (const Message::Header* h = m.firstHeader(); h != nullptr; h = h->next) {
    headers.emplace(h->name.c_str(), h->value.c_str());
  }
  return headers;
}

// The type the writer leaves out reads as the default type.
QoString typeOf(const Message& m) { return m.type.isEmpty() ? QoString("Quorvel") : m.type; }

void checkRoundTrip(const Message& first, const char* text, bool verify) {
  const bool plain = isPlainVersion(first.version);
  for (const Message::Header* h = first.firstHeader(); h != nullptr; h = h->next) {
    if (!readsBackAsItself(h->name, plain)) return;
  }
  Message again;
  const char* end = again.fromString(text);
  if (*end != '\0') std::abort();  // one message, read whole
  if (again.target != first.target || again.sender != first.sender || again.timeout != first.timeout ||
      typeOf(again) != typeOf(first) || again.responseRequest != first.responseRequest ||
      again.serialNumber != first.serialNumber || again.receivedSerial != first.receivedSerial ||
      again.resultSerial != first.resultSerial || again.errorSerial != first.errorSerial || again.body != first.body ||
      again.contentLength != first.body.length() || again.version != first.version) {
    std::abort();
  }
  // The writer adds its own sender id, which a header of that name replaces.
  std::map<std::string, std::string> expected = headersOf(first);
  expected.emplace("Sender-ID", again.getHeader("Sender-ID").c_str());
  if (headersOf(again) != expected) std::abort();
  // Our own signature holds.
  if (again.digestState != (verify ? "" : Message::kDigestNone)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)prepared;
  if (size == 0) return 0;
  const bool verify = (data[0] & 1) != 0;
  MessageGlobals::get()->setVerify(verify);
  MessageGlobals::get()->setSign(true);
  // A datagram as the stream hands it over: its bytes and a NUL after them.
  const std::string datagram(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* p = datagram.c_str();
  const char* end = p + datagram.size();
  int messages = 0;
  while (p < end && *p != '\0' && messages < 1000) {
    Message m;
    const char* next = m.fromString(p);
    if (next <= p || next > end) __builtin_trap();  // must always move on, inside the text
    p = next;
    ++messages;
    QoString text;
    if (m.toString(text)) checkRoundTrip(m, text.c_str(), verify);
    QoString rendering;
    m.dump("FUZZ", rendering, true);
    m.getDiagnostics(rendering, "/fuzz");
    char16_t units[64];
    m.body.toUtf16(units, 64);
    const Message copy(m);
    (void)copy.isRejected();
    (void)QvObjects::VortelTalk::getHandlerCode(&copy);
  }
  return 0;
}
