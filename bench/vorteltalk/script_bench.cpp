#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>

#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "bench/vorteltalk/round_trips.h"
#include "platform/mailslot.h"
#include "scripting/engine.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/script/msg_handlers.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::Message;

constexpr const char* kClient = "benchclient-1.0";
constexpr const char* kScripted = "benchscript-1.0";

// A script text of size bytes (at least two) that evaluates to its own
// letters: a string literal.
std::string literalOf(int64_t size) {
  std::string text(static_cast<size_t>(size < 2 ? 2 : size), 'r');
  text.front() = text.back() = '\'';
  return text;
}

// The answering side as the launcher has it: an endpoint whose handler runs
// each received body in a script engine through VortelTalk.onReceive and
// answers with the value.
[[noreturn]] void runScriptedEndpoint(int readyFd) {
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  VortelTalk::registerScriptClasses(RiRuru::String::fromUtf8(kScripted), true);
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  auto* endpoint = new VortelTalk(kScripted, new QvObjects::QuorvelHandler(engine));
  VortelTalk::currentContext()->setMain(endpoint);
  engine->evaluate(u"VortelTalk.onReceive = function (vt) { return eval(vt.body); };");
  const char ready = endpoint->getSpecifier() == kScripted ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  for (unsigned round = 0;; ++round) {
    VortelTalk::pump(3);
    // Message objects the scripts let go are deleted by the event loop.
    if ((round & 0xff) == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace

namespace vtbench {

ScriptedRoundTrip::ScriptedRoundTrip(size_t bodySize)
    : ClientRoundTrip(kClient, kScripted, &runScriptedEndpoint, literalOf(static_cast<int64_t>(bodySize))) {}

int ScriptedRoundTrip::once() {
  const uint32_t serial = sendRequest();
  Message reply;
  // Skips anything that is not this request's Result.
  while (reply.serialNumber != serial || !(reply.type == "Result")) receiveReply(reply);
  return reply.body.length();
}

}  // namespace vtbench

namespace {

void BM_ScriptedRoundTrip(benchmark::State& state) { vtbench::timeRoundTrips<vtbench::ScriptedRoundTrip>(state); }
BENCHMARK(BM_ScriptedRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace

namespace {

// The script's part alone, in this process: one received message handed to
// the handler, its body run through VortelTalk.onReceive, the value taken.
void BM_ScriptedBodyEvaluation(benchmark::State& state) {
  vtbench::useTemporaryRuntime();
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  VortelTalk::registerScriptClasses(RiRuru::String::fromUtf8(kClient), true);
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  engine->evaluate(u"VortelTalk.onReceive = function (vt) { return eval(vt.body); };");
  auto* handler = new QvObjects::QuorvelHandler(engine);
  Message received;
  received.target = kScripted;
  received.sender = kClient;
  const std::string literal = literalOf(state.range(0));
  received.body = literal.c_str();
  unsigned round = 0;
  for (auto _ : state) {
    QoString result;
    benchmark::DoNotOptimize(handler->handle(1, &received, &result));
    if ((++round & 0xff) == 0) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  handler->release();
  engine->release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptedBodyEvaluation)->Arg(64)->Arg(4096);

}  // namespace
