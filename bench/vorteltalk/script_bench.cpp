#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>

#include <string>

#include "bench/vorteltalk/bench_runtime.h"
#include "platform/mailslot.h"
#include "scripting/engine.h"
#include "vorteltalk/context/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/script/msg_handlers.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::VortelTalk::Message;

constexpr const char* kClient = "benchclient-1.0";
constexpr const char* kScripted = "benchscript-1.0";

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

// One request whose body is a script, from here into another process's
// endpoint, run there, and its Result back: the same bytes each way as the
// bare round trip (the body is a string literal that evaluates to itself
// less its quotes).
void BM_ScriptedRoundTrip(benchmark::State& state) {
  vtbench::useTemporaryRuntime();
  platform::mailslot::Reader client;
  if (!client.open(vtbench::kUser, kClient)) {
    state.SkipWithError("no mailslot");
    return;
  }
  int ready[2];
  if (pipe(ready) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    runScriptedEndpoint(ready[1]);
  }
  close(ready[1]);
  char answer = 'n';
  (void)!read(ready[0], &answer, 1);
  close(ready[0]);
  Message request;
  request.target = kScripted;
  request.sender = kClient;
  request.responseRequest = "Result";
  const std::string literal = "'" + std::string(static_cast<size_t>(state.range(0)) - 2, 'r') + "'";
  request.body = literal.c_str();
  std::string datagram;
  platform::mailslot::Writer writer(vtbench::kUser);
  uint32_t serial = 0;
  for (auto _ : state) {
    if (answer != 'y') break;
    request.serialNumber = ++serial;
    QoString text;
    request.toString(text);
    writer.write(kScripted, text.c_str(), static_cast<size_t>(text.length()), 1000);
    Message reply;
    // Skips anything that is not this request's Result.
    while (reply.serialNumber != serial || !(reply.type == "Result")) {
      while (!client.waitForMessage(1000) || !client.receive(datagram)) {
      }
      reply.fromString(datagram.c_str());
    }
    benchmark::DoNotOptimize(reply.body.length());
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  if (answer != 'y') state.SkipWithError("the scripted endpoint could not open its mailslot");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScriptedRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace
