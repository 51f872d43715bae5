// Another application of the suite, as far as messaging goes: it takes its
// endpoint from the command line, answers probes, and runs the scripts it
// is sent in a script engine of its own, where the functions the launcher
// and the welcome screen call are recorders: each call is written to the
// record file as a line of script, "new_file('full', ['/home/u/a.jpg'])".
// It also records "started <specifier> <process id>" once its endpoint is
// open.
//   zerin-suiteapp -specifier <specifier> [other arguments]
//   <specifier> [other arguments]      (a link to zerin-suiteapp)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "scripting/engine.h"
#include "scripting/live_object.h"
#include "scripting/live_property_manager.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;

volatile std::sig_atomic_t stopRequested = 0;

void onSignal(int) { stopRequested = 1; }

// Appends one line to the record file.
void recordLine(const std::string& text) {
  const std::string file = platform::paths::setting("ZERIN_SUITEAPP_RECORD", "");
  if (file.empty()) return;
  const std::string line = text + '\n';
  const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  flock(fd, LOCK_EX);
  const ssize_t written = write(fd, line.data(), line.size());
  (void)written;
  flock(fd, LOCK_UN);
  close(fd);
}

// A text kept on one line: backslashes doubled, line breaks written \n, \r.
std::string oneLine(const char* text) {
  std::string line;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\') line += "\\\\";
    else if (*p == '\n') line += "\\n";
    else if (*p == '\r') line += "\\r";
    else line += *p;
  }
  return line;
}

// What the recorders reach in C++: recordCall(text) writes a line,
// quitApplication() ends the program after the current message.
class Recorder : public RiRuru::LiveComponent {
 public:
  enum : int32_t { kRecordCall = 1, kQuit = 2 };

  Recorder() : RiRuru::LiveComponent(u"SuiteAppRecorder"), properties_(kTable) { setPropertyManager(&properties_); }

  int call(int32_t id, const RiRuru::Array& args, RiRuru::Variant&) override {
    if (id == kRecordCall) {
      recordLine(args.get(0).toString().toUtf8());
      return 0;
    }
    if (id == kQuit) {
      stopRequested = 1;
      return 0;
    }
    return RiRuru::kErrNotFound;
  }

 protected:
  ~Recorder() override { setPropertyManager(nullptr, false); }

 private:
  static constexpr RiRuru::PropertyEntry kTable[] = {
      {"recordCall", kRecordCall, RiRuru::kPropMethod | RiRuru::kPropHidden, "void,text:string"},
      {"quitApplication", kQuit, RiRuru::kPropMethod | RiRuru::kPropHidden, "void"},
      {nullptr, 0, 0, nullptr},
  };
  RiRuru::LivePropertyManager properties_;
};

// The recorders: each writes its call with its arguments as script
// literals and answers "recorded".
constexpr char16_t kRecorders[] =
    uR"js(
function recordedLiteral(value) {
  if (Array.isArray(value)) return '[' + value.map(recordedLiteral).join(', ') + ']';
  if (typeof value === 'string') {
    return "'" + value.replace(/\\/g, '\\\\').replace(/'/g, "\\'").replace(/\n/g, '\\n').replace(/\r/g, '\\r') + "'";
  }
  return String(value);
}
function makeRecorder(name, after) {
  return function() {
    recordCall(name + '(' + Array.prototype.map.call(arguments, recordedLiteral).join(', ') + ')');
    if (after) after();
    return 'recorded';
  };
}
var new_file = makeRecorder('new_file');
var import_files = makeRecorder('import_files');
var open = makeRecorder('open');
var launchSyncIntro = makeRecorder('launchSyncIntro');
var KVDUserEventNotify = makeRecorder('KVDUserEventNotify');
var notification = makeRecorder('notification');
var quit = makeRecorder('quit', quitApplication);
)js";

// Runs requests in the engine; a message of another type (the sync agent's
// "Organizer_Trigger_Sync") is recorded as its type and body.
class ScriptHandler : public VortelTalk::MsgHandler {
 public:
  explicit ScriptHandler(QvScript::Engine* engine) : engine_(engine) {}

  int handle(int code, VortelTalk::Message* message, QoString* result) override {
    if (code == 0) {
      recordLine(std::string(message->type.c_str()) + ' ' + oneLine(message->body.c_str()));
      if (result != nullptr) *result = "recorded";
      return 0;
    }
    // Replies to our own messages are no requests.
    if (code != 1) return 0;
    RiRuru::Variant value;
    const int rc = engine_->evaluate(RiRuru::String::fromUtf8(message->body.c_str()), &value);
    std::string text = rc == 0 ? value.toString().toUtf8() : engine_->getErrorMessage().toUtf8();
    if (rc != 0) recordLine("error " + std::to_string(rc) + ": " + oneLine(text.c_str()));
    engine_->clearError();
    if (result != nullptr) *result = text.c_str();
    return rc;
  }

 private:
  QvScript::Engine* engine_;
};

// The value of "-specifier" (as its own argument or "-specifier=x"). An
// application started with an empty command line (the launcher's direct
// sends ask for that) knows who it is: the stand-in takes the name it was
// installed under, a link named after the specifier.
const char* specifierArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-specifier") == 0) return i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strncmp(argv[i], "-specifier=", 11) == 0) return argv[i] + 11;
  }
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash != nullptr ? slash + 1 : argv[0];
  return std::strcmp(name, "zerin-suiteapp") != 0 ? name : nullptr;
}

// How often the stand-in handles its messages: every 20 ms unless set; a
// benchmark timing arrivals sets 1 so that it does not time the wait. A
// value that is no number keeps the 20 ms; numbers are held to 1..1000.
unsigned pumpIntervalMs() {
  const std::string text = platform::paths::setting("ZERIN_SUITEAPP_PUMP_MS", "20");
  char* end = nullptr;
  const long ms = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || end == nullptr || *end != '\0') return 20;
  return static_cast<unsigned>(std::clamp(ms, 1L, 1000L));
}

double lifetimeMs() { return std::atof(platform::paths::setting("ZERIN_SUITEAPP_LIFETIME", "0").c_str()) * 1000.0; }

bool running(double end, double lifetime) {
  return stopRequested == 0 && (lifetime <= 0 || QvObjects::getMonotonicMs() < end);
}

}  // namespace

int main(int argc, char** argv) {
  const char* specifier = specifierArgument(argc, argv);
  if (specifier == nullptr || *specifier == '\0') {
    std::fprintf(stderr, "usage: zerin-suiteapp -specifier <specifier> [arguments], or a link named <specifier>\n");
    return 2;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  const double lifetime = lifetimeMs();
  const double end = QvObjects::getMonotonicMs() + lifetime;
  // An application that started but never reads its mailslot.
  if (platform::paths::setting("ZERIN_SUITEAPP_DEAF", "0") == "1") {
    recordLine("deaf " + std::string(specifier) + ' ' + std::to_string(getpid()));
    while (running(end, lifetime)) QvObjects::sleepMs(100);
    return 0;
  }

  RiRuru::InitTerm::init();
  QvScript::InitTerm::init();
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  auto* recorder = new Recorder;
  engine->getLiveObjectAPI()->getGlobalObject()->addComponent(recorder);
  recorder->release();
  if (engine->evaluate(kRecorders) != 0) {
    std::fprintf(stderr, "zerin-suiteapp: recorders: %s\n", engine->getErrorMessage().toUtf8().c_str());
    return 1;
  }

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
  auto* endpoint = new VortelTalk(own.c_str(), new ScriptHandler(engine), true);
  // From here on messages reach the scripts.
  recordLine("started " + std::string(own.c_str()) + ' ' + std::to_string(getpid()));
  const unsigned pumpMs = pumpIntervalMs();
  while (running(end, lifetime)) {
    VortelTalk::pump(3);
    QvObjects::sleepMs(pumpMs);
  }
  // Let the last replies go out.
  for (int i = 0; i < 20 && endpoint->hasOutgoing(); ++i) {
    VortelTalk::pump(2);
    QvObjects::sleepMs(50);
  }
  delete endpoint;
  VortelTalk::term();
  engine->release();
  QvScript::InitTerm::exit();
  RiRuru::InitTerm::exit();
  return 0;
}
