// Feeds one reply to one of the file-monitor reply readers. The first byte
// chooses the reader; the rest is the reply, header included.
#include <cstdint>
#include <cstring>
#include <memory>

#include "filemonitor/zasrvprotocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t reader = data[0];
  const size_t total = size - 1;
  // A buffer of exactly the reply's size, so any read past it is caught.
  std::unique_ptr<uint8_t[]> reply(new uint8_t[total == 0 ? 1 : total]);
  if (total > 0) std::memcpy(reply.get(), data + 1, total);
  try {
    switch (reader % 6) {
      case 0:
        ZAsrv::ParseHelloReply(total, reply.get());
        break;
      case 1: {
        ZAsrv::StringVector strings;
        ZAsrv::DecodeStringList(total, reply.get(), strings);
        break;
      }
      case 2: {
        ZAsrv::Groups groups;
        ZAsrv::DecodeGroups(total, reply.get(), groups);
        break;
      }
      case 3:
        ZAsrv::CheckReplyStatus(total, reply.get());
        break;
      case 4:
        ZAsrv::ThrowErrorReply(total, reply.get());
        break;
      default:
        // The tag and session the reply claims, so the later checks are reached.
        if (total >= ZAsrv::MessageHeaderSize) {
          const ZAsrv::MessageHeader header = ZAsrv::ReadMessageHeader(reply.get());
          ZAsrv::ValidateReply(total, reply.get(), header.tagId, reader & 0x80 ? ZAsrv::AnySession : header.sessionId);
        } else {
          ZAsrv::ValidateReply(total, reply.get(), 1, 1);
        }
        break;
    }
  } catch (const ZAsrv::ExMessage&) {
  }
  return 0;
}
