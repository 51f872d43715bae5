// Reads arbitrary bytes as received datagrams: every message in them, with
// digest verification on or off (the first byte chooses), then renders each
// message the ways the library does.
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)prepared;
  if (size == 0) return 0;
  MessageGlobals::get()->setVerify((data[0] & 1) != 0);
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
    if (m.toString(text)) {
      Message again;
      again.fromString(text.c_str());
    }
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
