// Another application for the two-process tests: opens an endpoint, answers
// every message with "echo:" and its body, and ends on the body "quit" or
// after 60 seconds.
//   vorteltalk_peer <user id> <digest key> <specifier>
#include <cstdio>
#include <cstring>

#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;

bool quitSeen = false;

class EchoHandler : public VortelTalk::MsgHandler {
 public:
  int handle(int, VortelTalk::Message* m, QoString* result) override {
    if (m->body == "quit") quitSeen = true;
    if (result != nullptr) *result = QoString("echo:").append(m->body);
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vorteltalk_peer <user id> <digest key> <specifier>\n");
    return 2;
  }
  QvObjects::setPlatformIds(argv[1], argv[2]);
  QvObjects::VortelTalkContext::setBackgroundThreadsEnabled(false);
  auto* endpoint = new VortelTalk(argv[3], new EchoHandler, true);
  if (std::strcmp(endpoint->getSpecifier().c_str(), argv[3]) != 0) {
    std::printf("busy %s\n", endpoint->getSpecifier().c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const double limit = QvObjects::getMonotonicMs() + 60000;
  while (!quitSeen && QvObjects::getMonotonicMs() < limit) {
    VortelTalk::pump(3);
    QvObjects::sleepMs(10);
  }
  // Let the last answers go out.
  for (int i = 0; i < 20 && endpoint->hasOutgoing(); ++i) {
    VortelTalk::pump(2);
    QvObjects::sleepMs(10);
  }
  delete endpoint;
  return 0;
}
