#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "bench/vorteltalk/round_trips.h"
#include "vorteltalk/context/vorteltalk_context.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::Message;

constexpr const char* kCaller = "benchcaller-1.0";
constexpr const char* kAnswerer = "benchanswer-1.0";

// Waits up to ms for the descriptor to turn readable.
void waitReadable(int descriptor, int ms) {
  pollfd waiting{descriptor, POLLIN, 0};
  while (poll(&waiting, 1, ms) < 0 && errno == EINTR) {
  }
}

// Answers every request with its own body.
class EchoHandler : public VortelTalk::MsgHandler {
 public:
  int handle(int, Message* m, QoString* result) override {
    if (result != nullptr) *result = m->body;
    return 0;
  }
};

// Takes the Result of one request.
class ReplyHandler : public VortelTalk::MsgHandler {
 public:
  ReplyHandler(int serial, long* length) : serial_(serial), length_(length) {}
  int handle(int, Message* m, QoString*) override {
    *length_ = m->body.length();
    return 0;
  }
  QoString getType() override { return QoString("Result"); }
  int getSerial() override { return serial_; }

 private:
  int serial_;
  long* length_;
};

// The answering application: its endpoint pumped whenever its descriptor
// turns readable.
[[noreturn]] void runAnsweringEndpoint(int readyFd) {
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  auto* endpoint = new VortelTalk(kAnswerer, new EchoHandler, true);
  const int descriptor = endpoint->getDescriptor();
  const char ready = endpoint->getSpecifier() == kAnswerer && descriptor >= 0 ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  for (;;) {
    if (!VortelTalk::pump(3)) waitReadable(descriptor, 1000);
  }
}

// The calling process's ends of its channel and the body it sends; set
// before it forks.
int callerChannel = -1;
int parentChannel = -1;
size_t callerBodySize = 0;

// One request with a reply handler for its serial, pumped until the Result
// came; false when none came within ten seconds.
bool requestAndWait(VortelTalk& endpoint, int descriptor, const QoString& body) {
  Message request;
  request.target = kAnswerer;
  request.responseRequest = "Result";
  request.body = body;
  request.serialNumber = endpoint.getContext()->nextSerialNumber();
  long length = -1;
  endpoint.addHandler(new ReplyHandler(static_cast<int>(request.serialNumber), &length));
  if (!endpoint.send(&request, false, 0, nullptr)) return false;
  const double limit = QvObjects::getMonotonicMs() + 10000;
  while (length < 0 && QvObjects::getMonotonicMs() < limit) {
    if (!VortelTalk::pump(3)) waitReadable(descriptor, 1000);
  }
  if (length < 0) endpoint.dropSerial(static_cast<int>(request.serialNumber));
  return length == body.length();
}

// The calling application: for each count read from its channel, that many
// round trips in a row, and the microseconds per round trip written back
// (-1 when one failed).
[[noreturn]] void runCallingEndpoint(int readyFd) {
  close(parentChannel);
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  auto* endpoint = new VortelTalk(kCaller, nullptr, true);
  const int descriptor = endpoint->getDescriptor();
  const std::string text(callerBodySize, 'e');
  const QoString body(text.data(), static_cast<int>(text.size()));
  // The first request also shows that the answering endpoint is reached.
  const bool ok = endpoint->getSpecifier() == kCaller && descriptor >= 0 && requestAndWait(*endpoint, descriptor, body);
  const char ready = ok ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  int32_t count = 0;
  while (ok && read(callerChannel, &count, sizeof count) == sizeof count) {
    const double start = QvObjects::getMonotonicMs();
    bool answered = true;
    for (int32_t i = 0; i < count && answered; ++i) answered = requestAndWait(*endpoint, descriptor, body);
    const double perTrip = answered && count > 0 ? (QvObjects::getMonotonicMs() - start) * 1000.0 / count : -1;
    if (write(callerChannel, &perTrip, sizeof perTrip) != sizeof perTrip) break;
  }
  _exit(0);
}

}  // namespace

namespace vtbench {

EndpointRoundTrip::EndpointRoundTrip(size_t bodySize) {
  useTemporaryRuntime();
  if (VortelTalk::currentContext() != nullptr) {
    failure_ = "the messaging library already runs in this process";
    return;
  }
  char answer = 'n';
  answerer_ = forkReady(&runAnsweringEndpoint, answer);
  if (answerer_ < 0 || answer != 'y') {
    failure_ = "the answering process could not open its endpoint";
    return;
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    failure_ = "no socket pair";
    return;
  }
  parentChannel = pair[0];
  callerChannel = pair[1];
  callerBodySize = bodySize;
  caller_ = forkReady(&runCallingEndpoint, answer);
  close(pair[1]);
  channel_ = pair[0];
  if (caller_ < 0 || answer != 'y') failure_ = "the calling process could not reach the answering endpoint";
}

EndpointRoundTrip::~EndpointRoundTrip() {
  if (channel_ >= 0) close(channel_);
  stopChild(caller_);
  stopChild(answerer_);
}

double EndpointRoundTrip::timeBatch(int count) {
  const int32_t asked = count;
  double perTrip = -1;
  if (write(channel_, &asked, sizeof asked) != sizeof asked) return -1;
  if (read(channel_, &perTrip, sizeof perTrip) != sizeof perTrip) return -1;
  return perTrip;
}

namespace {

// One request from one application's endpoint to another's and its Result
// back, through the queues and handlers. The calling process times batches
// of a hundred round trips: an iteration is one batch, and the items per
// second are round trips.
void BM_EndpointRoundTrip(benchmark::State& state) {
  constexpr int kBatch = 100;
  EndpointRoundTrip trip(static_cast<size_t>(state.range(0)));
  if (trip.failure() != nullptr) {
    state.SkipWithError(trip.failure());
    return;
  }
  for (auto _ : state) {
    const double perTrip = trip.timeBatch(kBatch);
    if (perTrip < 0) {
      state.SkipWithError("a round trip got no answer");
      break;
    }
    state.SetIterationTime(perTrip * kBatch / 1e6);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_EndpointRoundTrip)->Arg(64)->Arg(4096)->Arg(61440)->UseManualTime();

}  // namespace

}  // namespace vtbench
