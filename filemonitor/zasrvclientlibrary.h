// A synchronous client of the suite's file-monitor service over its named
// pipe. Constructing it connects and greets the service, which answers with a
// session id; afterwards each request is sent and its reply read and checked
// before the call returns.
//
// Every failure is an exception: Ks::ExSystem for a failing system call
// (connecting, writing, reading, a silent service), ZAsrv::ExMessage for a
// malformed or refused reply. After a failed read or write the connection is
// closed, since the stream can no longer be trusted to start at a message;
// after a refused reply, which was read whole, it stays open. A request on a
// closed client throws Ks::ExSystem (ENOTCONN) without sending anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filemonitor/zasrvprotocol.h"
#include "platform/namedpipe.h"

namespace ZAsrv {

// The service's pipe.
inline constexpr char16_t ServicePipeName[] = u"\\\\.\\pipe\\Zerin Active File Monitor 7.0";

// The process-wide tag counter; each request takes the value after
// incrementing it, so the first request of the process has tag 1.
extern std::atomic<uint32_t> nextTagId;

class Client {
 public:
  // Requests of up to this many bytes, and replies of up to this many, use
  // the client's own buffer; longer replies get one of their own.
  static constexpr size_t MessageBufferSize = 16384;
  // Paths or group items per message.
  static constexpr size_t BatchSize = 15;

  Client(const std::u16string& pipeName, const ClientIdentity& identity);
  ~Client();

  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Open();
  // Closes the pipe even when a step of closing fails; the first failure is
  // then thrown.
  void Close();
  bool HasSession() const { return sessionId_ != 0; }
  void Hello();
  // Reads one reply and validates it; returns its total length. The reply
  // stays in the client's buffer for the caller.
  uint32_t Receive(uint32_t tagId, uint32_t sessionId);

  void SendFoldersWithFlags(const std::vector<std::u16string>& paths, bool flag0, bool flag1, bool flag2);
  void SendFolders(const std::vector<std::u16string>& paths);
  void QueryList(std::vector<std::u16string>& out);
  void QueryGroups(unsigned char selector, Groups& out);
  void SendGroups(const Groups& in);

 private:
  enum class FolderRequest { WithFlags, Plain };

  void SendPaths(FolderRequest kind, const std::vector<std::u16string>& paths, bool flag0, bool flag1, bool flag2);
  void SendGroupsMessage(const Groups& message);
  // Writes the request in the message buffer.
  void Write(uint32_t total);
  // Throws when the pipe is closed.
  void RequireOpen(int line) const;
  // Closes after a failed read or write and throws its ExSystem.
  [[noreturn]] void FailIo(int line);
  const uint8_t* Reply() const;
  void FreeLargeReply() { largeReply_.reset(); }

  std::u16string pipeName_;
  platform::NamedPipeClient pipe_;
  uint32_t sessionId_ = 0;
  ClientIdentity identity_;
  MessageBuffer message_;
  std::unique_ptr<uint8_t[]> largeReply_;
  uint32_t helloWords_[3] = {0, 0, 0};
};

}  // namespace ZAsrv
