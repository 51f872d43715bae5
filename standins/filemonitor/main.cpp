// zerin-filemonitor: a small file-monitor service for tests and the demo.
//
// It listens on the socket that stands for the service's pipe, answers the
// greeting with a session id, keeps the folders and groups it is sent (for
// the queries), and records every request. Its arguments can make chosen
// requests go wrong, so a client's error paths can be reached end to end.
// Each connection is served on a thread of its own, so a slow or silent
// client holds up nobody else; a client silent for the read time-out is
// dropped.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filemonitor/zasrvclientlibrary.h"
#include "filemonitor/zasrvprotocol.h"
#include "filemonitor/zasrvtext.h"
#include "platform/codepage.h"
#include "platform/namedpipe.h"
#include "platform/paths.h"

namespace {

// Printed to standard output for --help; any unknown option, an option missing its value or a
// --fault that parseFault rejects prints it to standard error instead, with exit status 2.
const char kUsage[] =
    "usage: zerin-filemonitor [options]\n"
    "  --pipe NAME      pipe name (default: the service's)\n"
    "  --session N      session id of the first connection (default 0x5E550001);\n"
    "                   each later connection gets the next one\n"
    "  --record FILE    append every request, as received, to FILE\n"
    "  --log FILE       append one line of text per request to FILE\n"
    "  --split          write every reply one byte at a time\n"
    "  --read-timeout MS  drop a connection that sends nothing for MS\n"
    "                   milliseconds in the middle of or between requests\n"
    "                   (default 30000)\n"
    "  --fault N=MODE   answer request N (counted over the whole run, the\n"
    "                   greeting of the first connection is 1) with MODE:\n"
    "      error:CODE[:TEXT]...  an error reply with CODE and these texts\n"
    "      wrongtag | wrongsession  the usual reply with another tag or session\n"
    "      status:N      a status reply with status N\n"
    "      split         this reply one byte at a time\n"
    "      close         close the connection without a reply\n"
    "      truncate      the reply's header and half its payload, then close\n"
    "      silence       no reply; the connection stays open\n"
    "      oversize      a header announcing a payload of 0xFFFFFFF0 bytes\n"
    "      shorthello    a reply with a payload of 8 bytes\n"
    "      emptyerror    an error reply without payload\n"
    "      emptystatus   a status reply without payload\n"
    "Prints \"ready <socket>\" once listening; stops on SIGTERM or SIGINT.\n";

// Set by the signal handler, read by every serving thread: an atomic that
// needs no lock is both safe in a handler and seen by the other threads.
std::atomic<bool> stopRequested{false};
// A lock-free atomic is needed for the store in onStopSignal to be async-signal-safe; the build
// fails rather than run with one that is not.
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is set from a signal handler");

// Only sets the flag; each waiting thread sees it at the end of its current ppoll slice at the
// latest.
void onStopSignal(int) { stopRequested = true; }

// The stop signals are blocked except while waiting here, so one that comes
// between a check of stopRequested and the wait still ends the wait.
sigset_t waitMask;

// Waits until fd is readable; false on a stop request or, with a limit,
// after limitMs milliseconds without input.
bool waitReadable(int fd, int limitMs = -1) {
  pollfd entry{fd, POLLIN, 0};
  // The deadline is only consulted when limitMs is 0 or more; with the default -1 the wait lasts
  // until input or a stop request.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  // A short slice, so a stop request reaches threads that do not get the
  // signal themselves.
  const timespec slice{0, 100 * 1000 * 1000};
  while (!stopRequested) {
    // ppoll installs waitMask for the call's duration only, so a stop signal aimed at this thread
    // interrupts it; a timeout (0) or EINTR (-1) loops back to recheck the flag and the deadline.
    // A positive return also covers hang-up and error events, which the following recv then
    // reports.
    if (ppoll(&entry, 1, &slice, &waitMask) > 0) return true;
    // Checked after each slice, so a limit is honoured only to within about 100 ms: limitMs 250
    // ends after the third empty slice.
    if (limitMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
  }
  return false;
}

// Little-endian: bytes 01 02 03 04 read as 0x04030201.
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Appends the low byte first, the order get32 reads.
void put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Overwrites four bytes already present; at + 4 must not exceed out.size().
void set32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(value >> (8 * i));
}

std::u16string fromUtf8(const std::string& text) {
  std::u16string out;
  platform::codepage::toUtf16(platform::codepage::kUtf8, text, out);
  return out;
}

// The payload of a request, read with bounds checks: a request that points
// outside itself is answered with an error, never followed.
struct RequestPayload {
  // Points into the request vector owned by serve, so a RequestPayload must not outlive that
  // vector.
  const uint8_t* data;
  size_t size;

  // The offset > size test comes first so that size - offset cannot wrap; with size 10, offset 6
  // passes (4 bytes left) and offset 7 fails.
  bool word(size_t offset, uint32_t& value) const {
    if (offset > size || size - offset < 4) return false;
    value = get32(data + offset);
    return true;
  }
  // An entry is 12 bytes: the payload offset of the text, its length in bytes including a two-byte
  // terminator, and a third word not read here. The length must be even, at least 2, and wholly
  // inside the payload; the last two bytes are dropped unchecked, so length 6 yields two UTF-16
  // units and length 2 an empty text.
  bool entry(size_t at, std::u16string& text) const {
    uint32_t offset = 0, length = 0;
    if (!word(at, offset) || !word(at + 4, length)) return false;
    if (length < 2 || length % 2 || offset > size || size - offset < length) return false;
    text.clear();
    for (uint32_t i = 0; i + 2 < length; i += 2) text += char16_t(data[offset + i] | data[offset + i + 1] << 8);
    return true;
  }
  // count and table are words at the given payload offsets, and entries lie 12 bytes apart from
  // table. A count above size / 12 cannot fit and is refused before looping. table + 12 * i is
  // computed in size_t, so it cannot wrap at 32 bits before entry checks it. One bad entry fails
  // the whole list, though out may already hold the earlier texts.
  bool stringList(size_t countAt, size_t tableAt, std::vector<std::u16string>& out) const {
    uint32_t count = 0, table = 0;
    if (!word(countAt, count) || !word(tableAt, table)) return false;
    if (count > size / 12) return false;
    for (uint32_t i = 0; i < count; ++i) {
      std::u16string text;
      if (!entry(size_t(table) + 12 * size_t(i), text)) return false;
      out.push_back(text);
    }
    return true;
  }
};

// Replies in the service's own layout.
std::vector<uint8_t> replyHeader(uint32_t type, uint32_t tag, uint32_t session) {
  std::vector<uint8_t> out;
  put32(out, type);
  put32(out, 0);
  put32(out, tag);
  put32(out, session);
  return out;
}

// Must run after the last payload byte is appended: a 16-byte header plus 8 payload bytes stores
// 8.
void finish(std::vector<uint8_t>& reply) { set32(reply, 4, uint32_t(reply.size() - 16)); }

// Appends entries and strings for a list of texts; entries at the payload
// offset `table`, strings right behind them.
void appendStrings(std::vector<uint8_t>& reply, const std::vector<std::u16string>& texts) {
  const size_t payloadStart = 16;
  size_t stringOffset = reply.size() - payloadStart + 12 * texts.size();
  for (const auto& text : texts) {
    put32(reply, uint32_t(stringOffset));
    put32(reply, uint32_t(2 * text.size() + 2));
    put32(reply, 5);
    stringOffset += 2 * text.size() + 2;
  }
  for (const auto& text : texts) {
    for (char16_t c : text) {
      reply.push_back(uint8_t(c));
      reply.push_back(uint8_t(c >> 8));
    }
    reply.push_back(0);
    reply.push_back(0);
  }
}

// The fourth payload word, 16, is the table offset, matching where appendStrings places the
// entries behind these four words. With the single text "Invalid session" the payload is 16 + 12 +
// 32 = 60 bytes.
std::vector<uint8_t> errorReply(uint32_t type, uint32_t tag, uint32_t session, uint32_t code,
                                const std::vector<std::u16string>& texts) {
  // Error replies keep the request type with ZAsrv::ErrorReplyBit set, whereas normal replies use
  // the request type plus 0x100.
  auto reply = replyHeader(type | ZAsrv::ErrorReplyBit, tag, session);
  put32(reply, code);
  put32(reply, uint32_t(texts.size()));
  put32(reply, 12);
  put32(reply, 16);
  appendStrings(reply, texts);
  finish(reply);
  return reply;
}

std::vector<uint8_t> statusReply(uint32_t type, uint32_t tag, uint32_t session, uint32_t status) {
  // The payload is the status word alone, 4 bytes.
  auto reply = replyHeader(type + 0x100, tag, session);
  put32(reply, status);
  finish(reply);
  return reply;
}

// Built from --fault N=MODE:ARG:...; the arguments stay text and are converted only when serve
// builds the reply.
struct Fault {
  std::string mode;
  std::vector<std::string> arguments;
};

// The public fields are set from the command line before run; the serving threads only read them.
class Service {
 public:
  std::u16string pipeName = ZAsrv::ServicePipeName;
  uint32_t firstSession = 0x5E550001;
  std::string recordPath;
  std::string logPath;
  bool splitAll = false;
  int readTimeoutMs = 30000;
  // Keyed by the one-based request number counted over all connections.
  std::map<unsigned, Fault> faults;

  // Blocks until a stop request or an accept error; returns 1 when the socket cannot be set up,
  // else 0.
  int run();

 private:
  void serve(int fd, uint32_t session);
  bool readAll(int fd, uint8_t* data, size_t size);
  void writeReply(int fd, const std::vector<uint8_t>& reply, bool split);
  std::vector<uint8_t> answer(const ZAsrv::MessageHeader& header, const RequestPayload& payload, uint32_t& session,
                              uint32_t connectionSession);
  void record(const std::vector<uint8_t>& request, const ZAsrv::MessageHeader& header, const RequestPayload& payload);

  // Guards the request count, the kept folders and groups, and the files.
  std::mutex mutex_;
  // Incremented before record and the fault lookup, so the first request is number 1, and the log,
  // the record file and --fault all use the same numbers.
  unsigned requestCount_ = 0;
  std::vector<std::u16string> folders_;
  ZAsrv::Groups groups_;
};

int Service::run() {
  const std::string path = platform::namedPipeSocketPath(pipeName);
  // An empty path means the pipe name maps to no socket; the run ends with status 1.
  if (path.empty()) {
    std::fprintf(stderr, "zerin-filemonitor: no socket for that pipe name: %s\n", std::strerror(errno));
    return 1;
  }
  // Its result is not checked; if the folder cannot be made, the bind below fails and reports it.
  platform::paths::makeFolders(std::filesystem::path(path).parent_path().string(), 0755);
  struct stat st {};
  // lstat does not follow links and only a socket is removed: a socket left from an earlier run is
  // replaced, while any other file at the path makes bind fail.
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());

  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // address was zeroed, so sun_path stays terminated whenever path is shorter than it.
  path.copy(address.sun_path, path.size());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0) {
    // errno comes from whichever of socket, bind or listen failed first.
    std::fprintf(stderr, "zerin-filemonitor: cannot listen on %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  // Like the real service, it serves every user of the machine.
  chmod(path.c_str(), 0666);
  std::printf("ready %s\n", path.c_str());
  // Flushed at once so a process reading standard output through a pipe sees the line before any
  // client connects.
  std::fflush(stdout);

  // Each accepted connection takes the current value and advances it: by default the first gets
  // 0x5E550001 and the second 0x5E550002.
  uint32_t session = firstSession;
  std::vector<std::thread> connections;
  // Without a limit, waitReadable returns false only on a stop request, which ends the accept
  // loop.
  while (waitReadable(listener)) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Other accept errors end the loop; the threads already started are still joined below.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      break;
    }
    // The session is captured by value at accept time; the thread owns fd and closes it whenever
    // serve returns.
    connections.emplace_back([this, fd, connectionSession = session++] {
      serve(fd, connectionSession);
      close(fd);
    });
  }
  // Closed before the joins, so new connection attempts fail while the threads finish.
  close(listener);
  // Every connection ends within a wait slice of the stop request.
  for (std::thread& connection : connections) connection.join();
  unlink(path.c_str());
  return 0;
}

// Each wait gets the full readTimeoutMs, so the limit applies to each silent gap, not to the whole
// read: under the 30000 default, a header arriving one byte every 20 s is never dropped. Returns
// false on a timeout, a stop, the peer closing (recv 0) or any error but EINTR.
bool Service::readAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    if (!waitReadable(fd, readTimeoutMs)) return false;
    const ssize_t got = recv(fd, data, size, 0);
    if (got > 0) {
      data += got;
      size -= size_t(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

// MSG_NOSIGNAL, together with SIGPIPE being ignored in main, makes a send to a closed peer fail
// with an error instead of ending the process. In split mode each byte is its own send, 200 µs
// apart, so a client must assemble the reply from many reads; the first failed send ends the
// reply.
void Service::writeReply(int fd, const std::vector<uint8_t>& reply, bool split) {
  if (!split) {
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    return;
  }
  for (uint8_t byte : reply) {
    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

void Service::serve(int fd, uint32_t connectionSession) {
  // This connection's own session: 0 until a hello sets it to connectionSession, then used for
  // every check and reply.
  uint32_t session = 0;
  for (;;) {
    uint8_t headerBytes[16];
    if (!readAll(fd, headerBytes, sizeof headerBytes)) return;
    const ZAsrv::MessageHeader header = ZAsrv::ReadMessageHeader(headerBytes);
    // A header announcing more than 16 MiB drops the connection without a reply, instead of
    // allocating for it.
    if (header.payloadLength > 16 * 1024 * 1024) return;
    // The header is kept with the payload because record writes the request out byte for byte.
    std::vector<uint8_t> request(headerBytes, headerBytes + 16);
    request.resize(16 + size_t(header.payloadLength));
    if (!readAll(fd, request.data() + 16, header.payloadLength)) return;
    const RequestPayload payload{request.data() + 16, header.payloadLength};
    std::vector<uint8_t> reply;
    const Fault* fault = nullptr;
    {
      // One lock covers counting, recording, answering and the fault lookup, so the request
      // numbers, the record file and the kept folders and groups follow one order over all
      // connections.
      const std::lock_guard<std::mutex> guard(mutex_);
      ++requestCount_;
      record(request, header, payload);
      // answer runs before the fault is looked at, so a request whose reply a fault replaces or
      // withholds still changes the kept folders, groups and session.
      reply = answer(header, payload, session, connectionSession);
      const auto found = faults.find(requestCount_);
      // faults is filled before run and never changed while serving, so the pointer stays valid
      // after the lock is released.
      if (found != faults.end()) fault = &found->second;
    }
    bool split = splitAll;
    if (fault != nullptr) {
      // Returning makes the thread close the socket with nothing written.
      if (fault->mode == "close") return;
      // No reply, but the loop keeps reading, so the next request on this connection is still
      // answered.
      if (fault->mode == "silence") continue;
      if (fault->mode == "split") split = true;
      if (fault->mode == "wrongtag") set32(reply, 8, header.tagId + 1);
      // Writes this connection's session plus one, whatever session the request carried.
      if (fault->mode == "wrongsession") set32(reply, 12, session + 1);
      if (fault->mode == "status") {
        // The argument is read with base 0, so "0x10" and "16" both give 16; without an argument
        // the status is 1. The reply answer built is discarded.
        reply =
            statusReply(header.type, header.tagId, session,
                        fault->arguments.empty() ? 1 : uint32_t(std::strtoul(fault->arguments[0].c_str(), nullptr, 0)));
      }
      if (fault->mode == "error") {
        const uint32_t code =
            fault->arguments.empty() ? 1 : uint32_t(std::strtoul(fault->arguments[0].c_str(), nullptr, 0));
        std::vector<std::u16string> texts;
        for (size_t i = 1; i < fault->arguments.size(); ++i) texts.push_back(fromUtf8(fault->arguments[i]));
        reply = errorReply(header.type, header.tagId, session, code, texts);
      }
      if (fault->mode == "shorthello") {
        // The header's session is 0 and the payload two words, 0 and 1: 8 bytes against the 24 of
        // a normal hello reply.
        reply = replyHeader(header.type + 0x100, header.tagId, 0);
        put32(reply, 0);
        put32(reply, 1);
        finish(reply);
      }
      if (fault->mode == "emptyerror") {
        // Header only; the payload length stays the 0 that replyHeader wrote.
        reply = replyHeader(header.type | ZAsrv::ErrorReplyBit, header.tagId, session);
      }
      if (fault->mode == "emptystatus") reply = replyHeader(header.type + 0x100, header.tagId, session);
      if (fault->mode == "oversize") {
        // Keeps the answer's header but no payload; the header still announces 0xFFFFFFF0 payload
        // bytes.
        reply.resize(16);
        set32(reply, 4, 0xFFFFFFF0);
      }
      if (fault->mode == "truncate") {
        // The length word is not updated, so the header still announces the full payload: with a
        // 60-byte payload, 16 + 30 bytes go out and the connection then closes.
        reply.resize(16 + (reply.size() - 16) / 2);
        writeReply(fd, reply, split);
        return;
      }
    }
    writeReply(fd, reply, split);
  }
}

// Answers one request against the kept state and must run under mutex_; a hello updates session in
// place for the caller.
std::vector<uint8_t> Service::answer(const ZAsrv::MessageHeader& header, const RequestPayload& payload,
                                     uint32_t& session, uint32_t connectionSession) {
  const uint32_t tag = header.tagId;
  if (header.type == ZAsrv::MsgHello) {
    // A hello is accepted in any state; a repeated one sets the same connectionSession again.
    session = connectionSession;
    auto reply = replyHeader(header.type + 0x100, tag, session);
    // Six payload words with the session third: for the first connection by default, 0, 1,
    // 0x5E550001, 7, 8, 9.
    for (uint32_t word : {0u, 1u, session, 7u, 8u, 9u}) put32(reply, word);
    finish(reply);
    return reply;
  }
  // Before any hello, session is 0, so every other request gets code 6 until a hello arrives.
  if (session == 0 || header.sessionId != session) {
    return errorReply(header.type, tag, session, 6, {u"Invalid session"});
  }
  switch (header.type) {
    case ZAsrv::MsgSendFolders:
    case ZAsrv::MsgSendFoldersWithFlags: {
      // With flags the payload begins with three flag words (logged by record), moving the count
      // word to offset 16 and the table offset to 24; without flags they sit at 4 and 12.
      const bool flags = header.type == ZAsrv::MsgSendFoldersWithFlags;
      std::vector<std::u16string> paths;
      if (!payload.stringList(flags ? 16 : 4, flags ? 24 : 12, paths)) {
        return errorReply(header.type, tag, session, 2, {u"Malformed request"});
      }
      // Kept only once the whole list has parsed, so a malformed request adds nothing; duplicates
      // are kept.
      folders_.insert(folders_.end(), paths.begin(), paths.end());
      return statusReply(header.type, tag, session, 0);
    }
    // A group record is 24 bytes: a 12-byte name entry, then the member count at +12 and the
    // member table offset at +20.
    case ZAsrv::MsgSendGroups: {
      uint32_t count = 0, table = 0;
      // A count above size / 24 cannot fit and is refused before looping.
      if (!payload.word(4, count) || !payload.word(12, table) || count > payload.size / 24) {
        return errorReply(header.type, tag, session, 2, {u"Malformed request"});
      }
      for (uint32_t g = 0; g < count; ++g) {
        const size_t record = size_t(table) + 24 * size_t(g);
        std::u16string name;
        std::vector<std::u16string> items;
        if (!payload.entry(record, name) || !payload.stringList(record + 12, record + 20, items)) {
          return errorReply(header.type, tag, session, 2, {u"Malformed request"});
        }
        // Groups match by name: a new name is appended at the end, a known one gains the new
        // items. Groups before a malformed record in the same request are already merged when the
        // error is returned.
        auto existing = std::find_if(groups_.begin(), groups_.end(), [&](const auto& g) { return g.first == name; });
        if (existing == groups_.end()) existing = groups_.insert(groups_.end(), {name, {}});
        existing->second.insert(existing->second.end(), items.begin(), items.end());
      }
      return statusReply(header.type, tag, session, 0);
    }
    case ZAsrv::MsgQueryList: {
      // Payload: the count, 12, then 12 as the table offset; the entries start at payload offset
      // 12 with the folder texts behind them, in the order received.
      auto reply = replyHeader(header.type + 0x100, tag, session);
      put32(reply, uint32_t(folders_.size()));
      put32(reply, 12);
      put32(reply, 12);
      appendStrings(reply, folders_);
      finish(reply);
      return reply;
    }
    case ZAsrv::MsgQueryGroups: {
      auto reply = replyHeader(header.type + 0x100, tag, session);
      put32(reply, 0);
      put32(reply, uint32_t(groups_.size()));
      put32(reply, 24);
      put32(reply, 16);
      // Records first, then all item entries, then name and items per group.
      size_t items = 0;
      for (const auto& group : groups_) items += group.second.size();
      // All offsets are payload offsets: the records start at 16, the item table follows them, and
      // the strings follow every entry. One group "a" with member "b" gives its record at 16, the
      // item table at 40, "a" at 52, "b" at 56 and a 60-byte payload.
      size_t itemTable = 16 + 24 * groups_.size();
      size_t stringOffset = itemTable + 12 * items;
      std::vector<uint8_t> entries, strings;
      for (const auto& [name, members] : groups_) {
        put32(reply, uint32_t(stringOffset));
        put32(reply, uint32_t(2 * name.size() + 2));
        put32(reply, 5);
        put32(reply, uint32_t(members.size()));
        put32(reply, 12);
        put32(reply, uint32_t(itemTable));
        // Each record points at its own slice of the item table, which advances 12 bytes per
        // member.
        itemTable += 12 * members.size();
        auto putText = [&](const std::u16string& text) {
          for (char16_t c : text) {
            strings.push_back(uint8_t(c));
            strings.push_back(uint8_t(c >> 8));
          }
          strings.push_back(0);
          strings.push_back(0);
          stringOffset += 2 * text.size() + 2;
        };
        putText(name);
        for (const auto& member : members) {
          put32(entries, uint32_t(stringOffset));
          put32(entries, uint32_t(2 * member.size() + 2));
          put32(entries, 5);
          putText(member);
        }
      }
      // Appended in this order, records then entries then strings, which is the layout the offsets
      // above assume.
      reply.insert(reply.end(), entries.begin(), entries.end());
      reply.insert(reply.end(), strings.begin(), strings.end());
      finish(reply);
      return reply;
    }
    // Only requests that passed the session check reach here; an unlisted type gets code 1.
    default: return errorReply(header.type, tag, session, 1, {u"Unknown request"});
  }
}

const char* typeName(uint32_t type) {
  switch (type) {
    case ZAsrv::MsgHello: return "hello";
    case ZAsrv::MsgQueryList: return "query-list";
    case ZAsrv::MsgSendFoldersWithFlags: return "folders-with-flags";
    case ZAsrv::MsgSendFolders: return "folders";
    case ZAsrv::MsgQueryGroups: return "query-groups";
    case ZAsrv::MsgSendGroups: return "groups";
    default: return "unknown";
  }
}

// Called with mutex_ held, so lines from different connections never interleave; each file is
// opened and closed per request, and one that cannot be opened is skipped.
void Service::record(const std::vector<uint8_t>& request, const ZAsrv::MessageHeader& header,
                     const RequestPayload& payload) {
  if (!recordPath.empty()) {
    if (FILE* out = std::fopen(recordPath.c_str(), "ab")) {
      // Header and payload as received, so the file is the requests concatenated in numbering
      // order.
      std::fwrite(request.data(), 1, request.size(), out);
      std::fclose(out);
    }
  }
  if (logPath.empty()) return;
  FILE* out = std::fopen(logPath.c_str(), "a");
  if (out == nullptr) return;
  std::fprintf(out, "%u %s tag=%u session=0x%X", requestCount_, typeName(header.type), header.tagId, header.sessionId);
  std::vector<std::u16string> paths;
  if (header.type == ZAsrv::MsgSendFoldersWithFlags) {
    uint32_t f0 = 0, f1 = 0, f2 = 0;
    // Flag words missing from a short payload log as 0, and a list that does not parse logs no
    // paths or only part of them.
    payload.word(0, f0);
    payload.word(4, f1);
    payload.word(8, f2);
    std::fprintf(out, " flags=%u,%u,%u", f0, f1, f2);
    payload.stringList(16, 24, paths);
  } else if (header.type == ZAsrv::MsgSendFolders) {
    payload.stringList(4, 12, paths);
  }
  for (const auto& path : paths) std::fprintf(out, " \"%s\"", ZAsrv::toUtf8(path).c_str());
  std::fprintf(out, "\n");
  std::fclose(out);
}

bool parseFault(const std::string& text, Service& service) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return false;
  // Read in base 10; a missing or non-numeric N yields 0, which is refused because requests are
  // counted from 1.
  const unsigned long number = std::strtoul(text.substr(0, equals).c_str(), nullptr, 10);
  if (number == 0) return false;
  Fault fault;
  std::string rest = text.substr(equals + 1);
  size_t colon = rest.find(':');
  fault.mode = rest.substr(0, colon);
  // Splits on colons: "error:5:bad:path" gives mode "error" and arguments "5", "bad" and "path"; a
  // trailing colon adds an empty argument.
  while (colon != std::string::npos) {
    const size_t next = rest.find(':', colon + 1);
    fault.arguments.push_back(rest.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1));
    colon = next;
  }
  // "ok" is accepted but matches no branch in serve, so that request gets its usual reply.
  static const char* modes[] = {"ok",       "error",   "wrongtag", "wrongsession", "status",     "split",      "close",
                                "truncate", "silence", "oversize", "shorthello",   "emptyerror", "emptystatus"};
  bool known = false;
  for (const char* mode : modes) known = known || fault.mode == mode;
  if (!known) return false;
  // A later --fault for the same N replaces the earlier one.
  service.faults[unsigned(number)] = fault;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Service service;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last falls through to the usage text.
    const bool hasValue = i + 1 < argc;
    if (arg == "--pipe" && hasValue) {
      service.pipeName = fromUtf8(argv[++i]);
    } else if (arg == "--session" && hasValue) {
      service.firstSession = uint32_t(std::strtoul(argv[++i], nullptr, 0));
    } else if (arg == "--record" && hasValue) {
      service.recordPath = argv[++i];
    } else if (arg == "--log" && hasValue) {
      service.logPath = argv[++i];
    } else if (arg == "--split") {
      service.splitAll = true;
    } else if (arg == "--read-timeout" && hasValue) {
      // A negative value means no limit, since waitReadable checks the deadline only for limits of
      // 0 or more.
      service.readTimeoutMs = int(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--fault" && hasValue && parseFault(argv[i + 1], service)) {
      ++i;
    } else {
      std::fputs(kUsage, arg == "--help" ? stdout : stderr);
      return arg == "--help" ? 0 : 2;
    }
  }
  struct sigaction action {};
  // sa_flags stays 0, so a stop signal makes blocking calls fail with EINTR instead of restarting
  // them.
  action.sa_handler = onStopSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked here, before run starts any thread, so every serving thread inherits the block;
  // waitMask is the previous mask minus the stop signals and is in force only inside ppoll.
  sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGINT);
  signal(SIGPIPE, SIG_IGN);
  return service.run();
}
