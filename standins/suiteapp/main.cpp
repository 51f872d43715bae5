// Another application of the suite, as far as messaging goes: it takes its
// endpoint from the command line, answers probes, and records what it is
// asked to do.
//   zerin-suiteapp -specifier <specifier> [other arguments]
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// One line per body: backslashes doubled, line feeds written "\n".
void record(const QoString& body) {
  const std::string file = platform::paths::setting("ZERIN_SUITEAPP_RECORD", "");
  if (file.empty()) return;
  std::string line;
  for (const char* p = body.c_str(); *p != '\0'; ++p) {
    if (*p == '\\') line += "\\\\";
    else if (*p == '\n') line += "\\n";
    else line += *p;
  }
  line += '\n';
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  flock(fd, LOCK_UN);
  close(fd);
}

class RecordingHandler : public VortelTalk::MsgHandler {
 public:
  int handle(int code, VortelTalk::Message* message, QoString* result) override {
    // Replies to our own messages are no requests.
    if (code != 1) return 0;
    record(message->body);
    if (message->body == "quit();") stopRequested = 1;
    if (result != nullptr) *result = "recorded";
    return 0;
  }
};

// The value of "-specifier" (as its own argument or "-specifier=x").
const char* specifierArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-specifier") == 0) return i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strncmp(argv[i], "-specifier=", 11) == 0) return argv[i] + 11;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const char* specifier = specifierArgument(argc, argv);
  if (specifier == nullptr || *specifier == '\0') {
    std::fprintf(stderr, "usage: zerin-suiteapp -specifier <specifier> [arguments]\n");
    return 2;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  VortelTalk::init(specifier, true);
  if (VortelTalk::currentContext() == nullptr) {
    std::fprintf(stderr, "zerin-suiteapp: no messaging for %s\n", specifier);
    return 1;
  }
  // The set-up may have amended the specifier ("-instance"); the context
  // knows its name once its background thread is up.
  QoString own = VortelTalk::getOwnSpecifier();
  for (int i = 0; i < 500 && own.isEmpty(); ++i) {
    QvObjects::sleepMs(10);
    own = VortelTalk::getOwnSpecifier();
  }
  if (own.isEmpty()) own = specifier;
  auto* endpoint = new VortelTalk(own.c_str(), new RecordingHandler, true);
  const double lifetimeMs = std::atof(platform::paths::setting("ZERIN_SUITEAPP_LIFETIME", "0").c_str()) * 1000.0;
  const double end = QvObjects::getMonotonicMs() + lifetimeMs;
  while (stopRequested == 0 && (lifetimeMs <= 0 || QvObjects::getMonotonicMs() < end)) {
    VortelTalk::pump(3);
    QvObjects::sleepMs(100);
  }
  // Let the last replies go out.
  for (int i = 0; i < 20 && endpoint->hasOutgoing(); ++i) {
    VortelTalk::pump(2);
    QvObjects::sleepMs(50);
  }
  delete endpoint;
  VortelTalk::term();
  return 0;
}
