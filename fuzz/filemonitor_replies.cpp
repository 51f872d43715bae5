// Feeds one reply to one of the file-monitor reply readers. The first byte
// chooses the reader; the rest is the reply, header included. A list or
// group reader that refuses the reply leaves what it was given to append to
// as it was; groups it accepts are written again by the client's group
// writer and must read back the same. The same bytes also make groups of
// their own (see groupsOf), which must survive the writer and the reader.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "filemonitor/zasrvprotocol.h"

namespace {

// Groups as the reader gives them back: a string ends at its first NUL, and
// the writer leaves out a group without items.
ZAsrv::Groups asRead(const ZAsrv::Groups& groups) {
  const auto cut = [](const std::u16string& s) { return s.substr(0, s.find(u'\0')); };
  ZAsrv::Groups out;
  for (const auto& [name, items] : groups) {
    if (items.empty()) continue;
    ZAsrv::StringVector kept;
    for (const auto& item : items) kept.push_back(cut(item));
    out.emplace_back(cut(name), kept);
  }
  return out;
}

void roundTrip(const ZAsrv::Groups& groups) {
  ZAsrv::MessageBuffer buffer;
  const uint32_t total = ZAsrv::BuildGroups(buffer, 7, 9, groups);
  if (total != buffer.size()) std::abort();
  const ZAsrv::MessageHeader header = ZAsrv::ReadMessageHeader(buffer.data());
  if (header.type != ZAsrv::MsgSendGroups || header.payloadLength + ZAsrv::MessageHeaderSize != total ||
      header.tagId != 7 || header.sessionId != 9) {
    std::abort();
  }
  ZAsrv::Groups back;
  try {
    ZAsrv::DecodeGroups(total, buffer.data(), back);
  } catch (const ZAsrv::ExMessage&) {
    std::abort();  // what the writer wrote must read
  }
  if (back != asRead(groups)) std::abort();
}

// Units from byte pairs: a line feed ends a group, a comma an item; a group's
// first item is its name.
ZAsrv::Groups groupsOf(const uint8_t* data, size_t size) {
  ZAsrv::Groups groups;
  std::u16string current;
  std::pair<std::u16string, ZAsrv::StringVector> group;
  bool named = false;
  const auto endString = [&] {
    if (named) group.second.push_back(current);
    else group.first = current;
    named = true;
    current.clear();
  };
  for (size_t i = 0; i + 1 < size; i += 2) {
    const char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (unit == u',') {
      endString();
    } else if (unit == u'\n') {
      endString();
      groups.push_back(std::move(group));
      group = {};
      named = false;
    } else {
      current += unit;
    }
  }
  endString();
  groups.push_back(std::move(group));
  return groups;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t reader = data[0];
  const size_t total = size - 1;
  // A buffer of exactly the reply's size, so any read past it is caught.
  std::unique_ptr<uint8_t[]> reply(new uint8_t[total == 0 ? 1 : total]);
  if (total > 0) std::memcpy(reply.get(), data + 1, total);
  try {
    switch (reader % 6) {
      case 0: ZAsrv::ParseHelloReply(total, reply.get()); break;
      case 1: {
        ZAsrv::StringVector strings{u"earlier"};
        try {
          ZAsrv::DecodeStringList(total, reply.get(), strings);
        } catch (const ZAsrv::ExMessage&) {
          if (strings != ZAsrv::StringVector{u"earlier"}) std::abort();
          throw;
        }
        if (strings.empty() || strings.front() != u"earlier") std::abort();
        break;
      }
      case 2: {
        const ZAsrv::Groups earlier{{u"earlier", {u"item"}}};
        ZAsrv::Groups groups = earlier;
        try {
          ZAsrv::DecodeGroups(total, reply.get(), groups);
        } catch (const ZAsrv::ExMessage&) {
          if (groups != earlier) std::abort();
          throw;
        }
        if (groups.empty() || groups.front() != earlier.front()) std::abort();
        groups.erase(groups.begin());
        roundTrip(groups);
        break;
      }
      case 3: ZAsrv::CheckReplyStatus(total, reply.get()); break;
      case 4: ZAsrv::ThrowErrorReply(total, reply.get()); break;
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
  roundTrip(groupsOf(data + 1, total));
  return 0;
}
