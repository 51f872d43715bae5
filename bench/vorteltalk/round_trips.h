// The round trips the messaging benchmarks time, each ready to run once per
// call, so that the Google Benchmark functions and the --summary mode time
// the same work: a message through the mailslots to an echo process and
// back, the bare datagram ping-pong beside it, and a message whose body
// another process's endpoint runs as a script.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/mailslot.h"
#include "vorteltalk/message/message.h"

namespace vtbench {

// A message written, signed, sent to an echo process, read and verified
// there, answered with a "Result" message of the same body, and that answer
// read and verified here. Each side's writer keeps its socket connected to
// the other's reader, as an endpoint's stream does.
class MessageRoundTrip {
 public:
  explicit MessageRoundTrip(size_t bodySize);
  ~MessageRoundTrip();
  MessageRoundTrip(const MessageRoundTrip&) = delete;
  MessageRoundTrip& operator=(const MessageRoundTrip&) = delete;

  // Null when ready, else why not.
  const char* failure() const { return failure_; }
  // One round trip; the answer's serial number.
  uint32_t once();

 private:
  [[maybe_unused]] bool runtime_;  // the temporary runtime folder, made before the mailslots
  platform::mailslot::Reader client_;
  platform::mailslot::Writer writer_;
  QvObjects::Message request_;
  std::string datagram_;
  uint32_t serial_ = 0;
  pid_t child_ = -1;
  const char* failure_ = nullptr;
};

// The floor: the same number of bytes bounced over a connected pair of
// datagram sockets, with nothing written or parsed.
class BareRoundTrip {
 public:
  explicit BareRoundTrip(size_t bodySize);
  ~BareRoundTrip();
  BareRoundTrip(const BareRoundTrip&) = delete;
  BareRoundTrip& operator=(const BareRoundTrip&) = delete;

  const char* failure() const { return failure_; }
  // One round trip; the bytes that came back.
  long once();

 private:
  int socket_ = -1;
  pid_t child_ = -1;
  std::string message_;
  std::string buffer_;
  const char* failure_ = nullptr;
};

// A request whose body is a script, from here into another process's
// endpoint, run there, and its Result back: the same bytes each way as the
// message round trip (the body is a string literal that evaluates to itself
// less its quotes).
class ScriptedRoundTrip {
 public:
  explicit ScriptedRoundTrip(size_t bodySize);
  ~ScriptedRoundTrip();
  ScriptedRoundTrip(const ScriptedRoundTrip&) = delete;
  ScriptedRoundTrip& operator=(const ScriptedRoundTrip&) = delete;

  const char* failure() const { return failure_; }
  // One round trip; the length of the value that came back.
  int once();

 private:
  [[maybe_unused]] bool runtime_;  // the temporary runtime folder, made before the mailslots
  platform::mailslot::Reader client_;
  platform::mailslot::Writer writer_;
  QvObjects::Message request_;
  std::string datagram_;
  uint32_t serial_ = 0;
  pid_t child_ = -1;
  const char* failure_ = nullptr;
};

// The message the write and parse benchmarks use, with a body of bodySize.
QvObjects::Message sampleMessage(size_t bodySize);

}  // namespace vtbench
