// Another application for the two-process script tests: an endpoint whose
// messages run in a script engine through VortelTalk.onReceive, as the
// launcher runs them. Ends when a script sets `finished`, or after 60 s.
//   vorteltalk_script_peer <user id> <digest key> <specifier> <time limit ms>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "scripting/engine.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/script/msg_handlers.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"

using QvObjects::VortelTalk;

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: vorteltalk_script_peer <user id> <digest key> <specifier> <time limit ms>\n");
    return 2;
  }
  QvObjects::setPlatformIds(argv[1], argv[2]);
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  VortelTalk::registerScriptClasses(RiRuru::String::fromUtf8(argv[3]), true);
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  auto* handler = new QvObjects::QuorvelHandler(engine);
  handler->setTimeLimit(std::atoi(argv[4]));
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
