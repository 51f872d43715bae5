#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "bench/vorteltalk/round_trips.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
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

// The body the calling process sends; set before it forks.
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

// The calling application, timing the round trips it is asked for.
[[noreturn]] void runCallingEndpoint(int channel, int readyFd) {
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  auto* endpoint = new VortelTalk(kCaller, nullptr, true);
  const int descriptor = endpoint->getDescriptor();
  const std::string text(callerBodySize, 'e');
  const QoString body(text.data(), static_cast<int>(text.size()));
  const auto once = [&] { return requestAndWait(*endpoint, descriptor, body); };
  // The first request also shows that the answering endpoint is reached.
  const bool ok = endpoint->getSpecifier() == kCaller && descriptor >= 0 && once();
  const char ready = ok ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  if (ok) vtbench::serveBatches(channel, once);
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
  callerBodySize = bodySize;
  if (!caller_.start(&runCallingEndpoint)) failure_ = "the calling process could not reach the answering endpoint";
}

EndpointRoundTrip::~EndpointRoundTrip() { stopChild(answerer_); }

double EndpointRoundTrip::timeBatch(int count) { return caller_.timeBatch(count); }

namespace {

// One request from one application's endpoint to another's and its Result
// back, through the queues and handlers.
void BM_EndpointRoundTrip(benchmark::State& state) { timeRoundTripBatches<EndpointRoundTrip>(state); }
BENCHMARK(BM_EndpointRoundTrip)->Arg(64)->Arg(4096)->Arg(61440)->UseManualTime();

}  // namespace

}  // namespace vtbench
