// Another application for the two-process script tests: an endpoint whose
// messages run in a script engine through VortelTalk.onReceive, as the
// launcher runs them. A message with the header "X-Time-Limit" runs under
// that many milliseconds, every other one under the usual limit, so that a
// test cuts short only the body it means to. Ends when a script sets
// `finished`, or after 60 s.
//   vorteltalk_script_peer <user id> <digest key> <specifier>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scripting/engine.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/script/msg_handlers.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"

using QvObjects::VortelTalk;

namespace {

class LimitedHandler : public QvObjects::QuorvelHandler {
 public:
  using QuorvelHandler::QuorvelHandler;
  int handle(int code, VortelTalk::Message* message, QvObjects::QoString* result) override {
    const bool limited = message != nullptr && message->hasHeader("X-Time-Limit");
    setTimeLimit(limited ? std::atoi(message->getHeader("X-Time-Limit").c_str()) : QvScript::kDefaultTimeLimitMs);
    return QuorvelHandler::handle(code, message, result);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vorteltalk_script_peer <user id> <digest key> <specifier>\n");
    return 2;
  }
  QvObjects::setPlatformIds(argv[1], argv[2]);
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  VortelTalk::registerScriptClasses(RiRuru::String::fromUtf8(argv[3]), true);
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  auto* handler = new LimitedHandler(engine);
  auto* endpoint = new VortelTalk(argv[3], handler);
  if (std::strcmp(endpoint->getSpecifier().c_str(), argv[3]) != 0) {
    std::printf("busy %s\n", endpoint->getSpecifier().c_str());
    return 1;
  }
  VortelTalk::currentContext()->setMain(endpoint);
  engine->evaluate(u"var finished = false; VortelTalk.onReceive = function (vt) { return eval(vt.body); };");
  std::printf("ready\n");
  std::fflush(stdout);
  const double limit = QvObjects::getMonotonicMs() + 60000;
  RiRuru::Variant finished;
  while (QvObjects::getMonotonicMs() < limit) {
    VortelTalk::pump(3);
    QCoreApplication::processEvents();
    if (engine->getProperty(RiRuru::Variant(), u"finished", finished) == 0 && finished.toBoolean()) break;
    QvObjects::sleepMs(5);
  }
  for (int i = 0; i < 20 && endpoint->hasOutgoing(); ++i) {
    VortelTalk::pump(2);
    QvObjects::sleepMs(10);
  }
  delete endpoint;
  engine->release();
  VortelTalk::unregisterScriptClasses();
  return 0;
}
