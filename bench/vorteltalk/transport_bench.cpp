/*
 * Times round trips between this process and a forked answering process, either as full messages
 * through the mailslots or as raw datagrams over a socket pair. ClientRoundTrip opens the client's
 * mailslot, forks the answering side through forkReady, and waits for its one-byte 'y' or 'n'
 * before it fills in the request. Any failure leaves failure_ set and ends the constructor early.
 * Each once() sends one request with a fresh serial number and blocks until a reply datagram
 * arrives, so sends and receives strictly alternate.
 */
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "bench/vorteltalk/round_trips.h"

namespace vtbench {

using QvObjects::Message;
using QvObjects::QoString;

namespace {

constexpr const char* kEcho = "bench-echo";
constexpr const char* kClient = "bench-client";

// The echo side: reads each message, parses and verifies it, and answers
// with a "Result" message of its own.
[[noreturn]] void runEcho(int readyFd) {
  platform::mailslot::Reader reader;
  const bool open = reader.open(kUser, kEcho);
  // The parent reads this byte to learn whether the mailslot opened; with 'n' the loop below never
  // runs and the child exits at once.
  const char ready = open ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  std::string datagram;
  platform::mailslot::Writer writer(kUser);
  while (open) {
    // Waits in the receive itself, as a probe waits for its answer.
    if (!reader.receive(datagram, 1000)) continue;
    Message request;
    request.fromString(datagram.c_str());
    Message reply;
    reply.target = request.sender;
    reply.sender = kEcho;
    reply.type = "Result";
    // Echoing the serial number lets once() return the serial of the request it sent.
    reply.serialNumber = request.serialNumber;
    reply.body = request.body;
    QoString text;
    reply.toString(text);
    writer.write(reply.target.c_str(), text.c_str(), static_cast<size_t>(text.length()), 1000);
  }
  _exit(0);
}

}  // namespace

ClientRoundTrip::ClientRoundTrip(const char* clientName, const char* targetName, void (*serve)(int readyFd),
                                 const std::string& body)
    : runtime_(useTemporaryRuntime()), writer_(kUser) {
  if (!client_.open(kUser, clientName)) {
    failure_ = "no mailslot";
    return;
  }
  char answer = 'n';
  child_ = forkReady(serve, answer);
  if (child_ < 0 || answer != 'y') {
    failure_ = "the answering process could not open its mailslot";
    return;
  }
  request_.target = targetName;
  request_.sender = clientName;
  request_.responseRequest = "Result";
  request_.body = body.c_str();
}

ClientRoundTrip::~ClientRoundTrip() { stopChild(child_); }

uint32_t ClientRoundTrip::sendRequest() {
  // Pre-increment makes the first request carry serial 1.
  request_.serialNumber = ++serial_;
  QoString text;
  request_.toString(text);
  writer_.write(request_.target.c_str(), text.c_str(), static_cast<size_t>(text.length()), 1000);
  return serial_;
}

void ClientRoundTrip::receiveReply(Message& reply) {
  // Retries every second without limit, so a child that never answers leaves the caller waiting
  // here.
  while (!client_.receive(datagram_, 1000)) {
  }
  reply.fromString(datagram_.c_str());
}

MessageRoundTrip::MessageRoundTrip(size_t bodySize)
    : ClientRoundTrip(kClient, kEcho, &runEcho, std::string(bodySize, 'r')) {}

uint32_t MessageRoundTrip::once() {
  sendRequest();
  Message reply;
  receiveReply(reply);
  return reply.serialNumber;
}

// The receive buffer holds 1 << 20 bytes, so recv cuts any longer datagram to that size.
BareRoundTrip::BareRoundTrip(size_t bodySize) : message_(bodySize + 250, 'p'), buffer_(1 << 20, '\0') {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
    failure_ = "no socket pair";
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(pair[0]);
    for (;;) {
      const ssize_t n = recv(pair[1], buffer_.data(), buffer_.size(), 0);
      // Any empty or failed receive ends the child; otherwise it echoes forever.
      if (n <= 0) _exit(0);
      (void)!send(pair[1], buffer_.data(), static_cast<size_t>(n), 0);
    }
  }
  close(pair[1]);
  socket_ = pair[0];
  // On a failed fork the socket is still kept, so the destructor closes it.
  if (child_ < 0) failure_ = "no child process";
}

BareRoundTrip::~BareRoundTrip() {
  if (socket_ >= 0) close(socket_);
  stopChild(child_);
}

long BareRoundTrip::once() {
  (void)!send(socket_, message_.data(), message_.size(), 0);
  // Returns the byte count received, or -1 when the receive fails.
  return static_cast<long>(recv(socket_, buffer_.data(), buffer_.size(), 0));
}

Message sampleMessage(size_t bodySize) {
  Message m;
  m.target = "tqleditor-7.0";
  m.sender = "tqllauncher-7.0";
  m.responseRequest = "Result Processed";
  m.serialNumber = 42;
  m.setHeader("Command", "FWDMESSAGES");
  m.body = std::string(bodySize, 's').c_str();
  return m;
}

namespace {

// One message from here to another process and its answer back, through the
// mailslots, with the messages written, signed, read and verified.
void BM_TransportRoundTrip(benchmark::State& state) { timeRoundTrips<MessageRoundTrip>(state); }
// Real time is used because the answering work runs in another process, which this thread's
// processor time would not include.
BENCHMARK(BM_TransportRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

void BM_BareDatagramPingPong(benchmark::State& state) { timeRoundTrips<BareRoundTrip>(state); }
BENCHMARK(BM_BareDatagramPingPong)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace

}  // namespace vtbench
