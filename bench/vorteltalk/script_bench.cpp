#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QJSEngine>
#include <QJSValue>

#include <cerrno>
#include <memory>
#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "bench/vorteltalk/round_trips.h"
#include "platform/mailslot.h"
#include "scripting/engine.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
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

// Deletes the message objects the scripts let go, as an application's event
// loop does: the deferred deletions, then a pass over every posted event,
// which drops the delivered ones from the thread's list (asked for
// deletions only, Qt keeps them listed, and every later call walks them).
void deleteLetGo() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::sendPostedEvents();
}

// The answering side as the launcher has it: an endpoint whose handler runs
// each received body in a script engine through VortelTalk.onReceive and
// answers with the value. It waits for messages as an application's event
// loop does, blocked on the endpoint's descriptor, so that it takes no
// processor time from the client while nothing has come.
[[noreturn]] void runScriptedEndpoint(int readyFd) {
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  VortelTalk::registerScriptClasses(RiRuru::String::fromUtf8(kScripted), true);
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  auto* endpoint = new VortelTalk(kScripted, new QvObjects::QuorvelHandler(engine));
  VortelTalk::currentContext()->setMain(endpoint);
  engine->evaluate(u"VortelTalk.onReceive = function (vt) { return eval(vt.body); };");
  const int descriptor = endpoint->getDescriptor();
  const char ready = endpoint->getSpecifier() == kScripted && descriptor >= 0 ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  for (;;) {
    pollfd waiting{descriptor, POLLIN, 0};
    if (poll(&waiting, 1, 1000) < 0 && errno != EINTR) _exit(1);
    VortelTalk::pump(3);
    deleteLetGo();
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

namespace vtbench {

struct InProcessScript::Sides {
  std::unique_ptr<QJSEngine> bare;
  // A script value held for the engine's life, as any program that uses
  // one holds some: with none, every result's handle would map a page of
  // its own and unmap it again, which is no part of evaluating.
  QJSValue bareHeld;
  QString bareBody;
  QvScript::Engine* engine = nullptr;
  RiRuru::String engineBody;
  QvObjects::QuorvelHandler* handler = nullptr;
  Message received;
  unsigned handled = 0;
};

InProcessScript::InProcessScript(size_t bodySize) : sides_(new Sides) {
  useTemporaryRuntime();
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  VortelTalk::registerScriptClasses(RiRuru::String::fromUtf8(kClient), true);
  // Our engine first: it makes the application object QJSEngine needs.
  sides_->engine = QvScript::Engine::createEngine();
  sides_->engine->evaluate(u"VortelTalk.onReceive = function (vt) { return eval(vt.body); };");
  sides_->handler = new QvObjects::QuorvelHandler(sides_->engine);
  sides_->bare = std::make_unique<QJSEngine>();
  sides_->bareHeld = sides_->bare->globalObject();
  const std::string literal = literalOf(static_cast<int64_t>(bodySize));
  sides_->bareBody = QString::fromStdString(literal);
  sides_->engineBody = RiRuru::String::fromUtf8(literal);
  sides_->received.target = kScripted;
  sides_->received.sender = kClient;
  sides_->received.body = literal.c_str();
}

InProcessScript::~InProcessScript() {
  sides_->bareHeld = QJSValue();
  sides_->handler->release();
  sides_->engine->release();
  delete sides_;
}

int InProcessScript::bareEvaluate() {
  const QJSValue value = sides_->bare->evaluate(sides_->bareBody);
  return static_cast<int>(value.toString().size());
}

int InProcessScript::engineEvaluate() {
  RiRuru::Variant value;
  sides_->engine->evaluate(sides_->engineBody, &value);
  return static_cast<int>(value.toString().length());
}

int InProcessScript::handlerRun() {
  QoString result;
  sides_->handler->handle(1, &sides_->received, &result);
  if ((++sides_->handled & 0xff) == 0) deleteLetGo();
  return static_cast<int>(result.length());
}

}  // namespace vtbench

namespace {

template <int (vtbench::InProcessScript::*side)()>
void timeInProcess(benchmark::State& state) {
  vtbench::InProcessScript script(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize((script.*side)());
  state.SetItemsProcessed(state.iterations());
}

// QJSEngine's own evaluate of the body: the floor of the two below.
void BM_BareScriptEvaluation(benchmark::State& state) { timeInProcess<&vtbench::InProcessScript::bareEvaluate>(state); }
BENCHMARK(BM_BareScriptEvaluation)->Arg(64)->Arg(4096);

// The same body through our engine's evaluate.
void BM_EngineEvaluation(benchmark::State& state) { timeInProcess<&vtbench::InProcessScript::engineEvaluate>(state); }
BENCHMARK(BM_EngineEvaluation)->Arg(64)->Arg(4096);

// The script's part alone, in this process: one received message handed to
// the handler, its body run through VortelTalk.onReceive, the value taken.
void BM_ScriptedBodyEvaluation(benchmark::State& state) { timeInProcess<&vtbench::InProcessScript::handlerRun>(state); }
BENCHMARK(BM_ScriptedBodyEvaluation)->Arg(64)->Arg(4096);

}  // namespace
