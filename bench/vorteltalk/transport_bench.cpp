#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "platform/mailslot.h"
#include "vorteltalk/message/message.h"

namespace {

using QvObjects::QoString;
using Message = QvObjects::Message;

using vtbench::kUser;
using vtbench::useTemporaryRuntime;

// The echo side: reads each message, parses and verifies it, and answers
// with a "Result" message of its own.
[[noreturn]] void runEcho(int readyFd) {
  platform::mailslot::Reader reader;
  const bool open = reader.open(kUser, "bench-echo");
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
    reply.sender = "bench-echo";
    reply.type = "Result";
    reply.serialNumber = request.serialNumber;
    reply.body = request.body;
    QoString text;
    reply.toString(text);
    writer.write(reply.target.c_str(), text.c_str(), static_cast<size_t>(text.length()), 1000);
  }
  _exit(0);
}

// One message from here to another process and its answer back, through the
// mailslots (each side's writer keeps its socket connected to the other's
// reader, as an endpoint's stream does), with the messages written, signed,
// read and verified.
void BM_TransportRoundTrip(benchmark::State& state) {
  useTemporaryRuntime();
  platform::mailslot::Reader client;
  if (!client.open(kUser, "bench-client")) {
    state.SkipWithError("no mailslot");
    return;
  }
  char answer = 'n';
  const pid_t child = vtbench::forkReady(&runEcho, answer);
  if (child < 0) return;
  Message request;
  request.target = "bench-echo";
  request.sender = "bench-client";
  request.responseRequest = "Result";
  request.body = std::string(static_cast<size_t>(state.range(0)), 'r').c_str();
  std::string datagram;
  platform::mailslot::Writer writer(kUser);
  uint32_t serial = 0;
  for (auto _ : state) {
    if (answer != 'y') break;
    request.serialNumber = ++serial;
    QoString text;
    request.toString(text);
    writer.write("bench-echo", text.c_str(), static_cast<size_t>(text.length()), 1000);
    while (!client.receive(datagram, 1000)) {
    }
    Message reply;
    reply.fromString(datagram.c_str());
    benchmark::DoNotOptimize(reply.serialNumber);
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (answer != 'y') state.SkipWithError("echo process could not open its mailslot");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransportRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

// The floor: the same number of bytes bounced over a connected pair of
// datagram sockets, with nothing written or parsed.
void BM_BareDatagramPingPong(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, pair) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pair[0]);
    std::string buffer(1 << 20, '\0');
    for (;;) {
      const ssize_t n = recv(pair[1], buffer.data(), buffer.size(), 0);
      if (n <= 0) _exit(0);
      (void)!send(pair[1], buffer.data(), static_cast<size_t>(n), 0);
    }
  }
  close(pair[1]);
  const std::string message(static_cast<size_t>(state.range(0)) + 250, 'p');
  std::string buffer(1 << 20, '\0');
  for (auto _ : state) {
    (void)!send(pair[0], message.data(), message.size(), 0);
    benchmark::DoNotOptimize(recv(pair[0], buffer.data(), buffer.size(), 0));
  }
  close(pair[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareDatagramPingPong)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace
