/*
 * Client side of a request/reply protocol over a named pipe. The constructor opens the pipe and
 * runs Hello, which stores the session id that every later request carries. Each request takes a
 * fresh tag, builds its message into the shared message_ buffer, writes it, and then Receive reads
 * and validates the reply for that tag and session before it is decoded. Replies too big for
 * message_ go into largeReply_, which is freed when each request ends. Path and group sends are
 * split into batches of BatchSize, each with its own round trip.
 */
#include "filemonitor/zasrvclientlibrary.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/ksbase.h"

namespace ZAsrv {

// Shared by every Client in the process. Because takeTag uses fetch_add, each call returns a
// distinct value, starting at 1.
std::atomic<uint32_t> nextTagId{0};

namespace {

constexpr char kSourceName[] = "zasrvclientlibrary";

[[noreturn]] void throwSystem(int line) { throw Ks::ExSystem(Ks::ErrorCode(), Ks::ExWhere(kSourceName, line)); }

uint32_t takeTag() { return nextTagId.fetch_add(1) + 1; }

// Frees the large-reply buffer however the request ends.
template <typename Free>
class ScopeExit {
 public:
  explicit ScopeExit(Free free) : free_(free) {}
  ~ScopeExit() { free_(); }

 private:
  Free free_;
};

}  // namespace

Client::Client(const std::u16string& pipeName, const ClientIdentity& identity)
    : pipeName_(pipeName), identity_(identity) {
  message_.reserve(MessageBufferSize);
  // If Open or Hello throws, the destructor will not run for the unfinished object, so the pipe is
  // closed here before rethrowing.
  try {
    Open();
    Hello();
  } catch (...) {
    pipe_.close();
    throw;
  }
}

Client::~Client() {
  try {
    // Close errors of Ks::Exception type are swallowed so that destruction does not throw them.
    Close();
  } catch (const Ks::Exception&) {
  }
}

void Client::Open() {
  if (pipe_.isOpen()) return;
  if (!pipe_.open(pipeName_)) throwSystem(__LINE__);
}

void Client::Close() {
  if (!pipe_.isOpen()) return;
  const bool flushed = pipe_.flush();
  // errno is saved before close so that a flush failure is reported with its own code. Close is
  // still attempted after a failed flush.
  const int flushError = errno;
  const bool closed = pipe_.close();
  if (!flushed) throw Ks::ExSystem(Ks::ErrorCode(flushError), Ks::ExWhere(kSourceName, __LINE__));
  if (!closed) throwSystem(__LINE__);
}

void Client::RequireOpen(int line) const {
  // A closed pipe (closed by the caller, or after its stream broke) carries
  // nothing: a request on it must not look as if it had been answered.
  if (!pipe_.isOpen()) throw Ks::ExSystem(Ks::ErrorCode(ENOTCONN), Ks::ExWhere(kSourceName, line));
}

void Client::FailIo(int line) {
  // The code is taken before close and FreeLargeReply run, so those calls cannot replace it.
  // Closing makes every later request fail in RequireOpen.
  const Ks::ErrorCode code;
  pipe_.close();
  FreeLargeReply();
  throw Ks::ExSystem(code, Ks::ExWhere(kSourceName, line));
}

void Client::Write(uint32_t total) {
  if (!pipe_.write(message_.data(), total)) FailIo(__LINE__);
}

const uint8_t* Client::Reply() const { return largeReply_ ? largeReply_.get() : message_.data(); }

void Client::Hello() {
  RequireOpen(__LINE__);
  const uint32_t tag = takeTag();
  Write(BuildHello(message_, tag, 0, identity_, 0, 1));
  // Declared after Write, so the reply buffer is freed when this call returns or when parsing
  // throws.
  ScopeExit freeLarge([this] { FreeLargeReply(); });
  const uint32_t total = Receive(tag, AnySession);
  const HelloReply reply = ParseHelloReply(total, Reply());
  sessionId_ = reply.sessionId;
  std::copy(std::begin(reply.extra), std::end(reply.extra), helloWords_);
}

uint32_t Client::Receive(uint32_t tagId, uint32_t sessionId) {
  RequireOpen(__LINE__);
  // Drops a large reply left over from an earlier request before reading the next one.
  FreeLargeReply();
  uint8_t header[MessageHeaderSize];
  if (!pipe_.read(header, sizeof header)) FailIo(__LINE__);
  const uint64_t payloadLength = ReadMessageHeader(header).payloadLength;
  if (payloadLength > MaxReplyPayload) {
    // The payload is never read, so the stream is lost with it.
    pipe_.close();
    throw ExMessage(0, u"Message Format, Invalid Length");
  }
  const uint64_t total = payloadLength + MessageHeaderSize;
  uint8_t* target;
  // Replies up to MessageBufferSize reuse message_, which grows to the largest such reply and
  // never shrinks. Larger replies get their own buffer, which Reply() then returns.
  if (total <= MessageBufferSize) {
    message_.resize(std::max<size_t>(message_.size(), total));
    target = message_.data();
  } else {
    largeReply_ = std::make_unique<uint8_t[]>(total);
    target = largeReply_.get();
  }
  std::memcpy(target, header, sizeof header);
  if (!pipe_.read(target + MessageHeaderSize, payloadLength)) FailIo(__LINE__);
  ValidateReply(total, target, tagId, sessionId);
  return uint32_t(total);
}

void Client::SendPaths(FolderRequest kind, const std::vector<std::u16string>& paths, bool flag0, bool flag1,
                       bool flag2) {
  RequireOpen(__LINE__);
  size_t next = 0;
  while (next < paths.size()) {
    // With a BatchSize of n, 2n + 1 paths go out as three requests of n, n and 1, each with its
    // own tag and checked reply. An empty list sends nothing, and a throw stops the loop after the
    // earlier batches were already sent.
    const size_t count = std::min(BatchSize, paths.size() - next);
    const StringVector batch(paths.begin() + next, paths.begin() + next + count);
    next += count;
    const uint32_t tag = takeTag();
    const uint32_t total = kind == FolderRequest::WithFlags
                               ? BuildFoldersWithFlags(message_, tag, sessionId_, batch, flag0, flag1, flag2)
                               : BuildFolders(message_, tag, sessionId_, batch);
    Write(total);
    ScopeExit freeLarge([this] { FreeLargeReply(); });
    const uint32_t replyTotal = Receive(tag, sessionId_);
    CheckReplyStatus(replyTotal, Reply());
  }
}

void Client::SendFoldersWithFlags(const std::vector<std::u16string>& paths, bool flag0, bool flag1, bool flag2) {
  SendPaths(FolderRequest::WithFlags, paths, flag0, flag1, flag2);
}

void Client::SendFolders(const std::vector<std::u16string>& paths) {
  SendPaths(FolderRequest::Plain, paths, false, false, false);
}

void Client::QueryList(std::vector<std::u16string>& out) {
  RequireOpen(__LINE__);
  const uint32_t tag = takeTag();
  Write(BuildQueryList(message_, tag, sessionId_));
  ScopeExit freeLarge([this] { FreeLargeReply(); });
  const uint32_t total = Receive(tag, sessionId_);
  DecodeStringList(total, Reply(), out);
}

void Client::QueryGroups(unsigned char selector, Groups& out) {
  RequireOpen(__LINE__);
  const uint32_t tag = takeTag();
  Write(BuildQueryGroups(message_, tag, sessionId_, selector));
  ScopeExit freeLarge([this] { FreeLargeReply(); });
  const uint32_t total = Receive(tag, sessionId_);
  DecodeGroups(total, Reply(), out);
}

// Does no RequireOpen of its own; SendGroups checks once before its first message.
void Client::SendGroupsMessage(const Groups& message) {
  const uint32_t tag = takeTag();
  Write(BuildGroups(message_, tag, sessionId_, message));
  ScopeExit freeLarge([this] { FreeLargeReply(); });
  const uint32_t total = Receive(tag, sessionId_);
  CheckReplyStatus(total, Reply());
}

void Client::SendGroups(const Groups& in) {
  RequireOpen(__LINE__);
  Groups message;
  size_t pendingSinceSend = 0;
  // pendingSinceSend counts items across groups, so a message goes out each time BatchSize items
  // are collected. With BatchSize 3, A{a1,a2} and B{b1,b2} go out as [A{a1,a2}, B{b1}] and then
  // [B{b2}]. A group with no items is never sent.
  for (const auto& [name, items] : in) {
    StringVector pending;
    for (const auto& item : items) {
      pending.push_back(item);
      if (++pendingSinceSend == BatchSize) {
        // The group goes on in the next message under the same name.
        message.emplace_back(name, std::move(pending));
        SendGroupsMessage(message);
        message.clear();
        pending.clear();
        pendingSinceSend = 0;
      }
    }
    if (!pending.empty()) message.emplace_back(name, std::move(pending));
  }
  // Sends the remainder; nothing is sent when the item count was an exact multiple of BatchSize.
  if (pendingSinceSend > 0) SendGroupsMessage(message);
}

}  // namespace ZAsrv
