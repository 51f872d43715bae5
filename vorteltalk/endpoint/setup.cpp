#include "vorteltalk/endpoint/setup.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/never_destroyed.h"
#include "platform/thread_id.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/specifier/specifier_services.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/command_line.h"

namespace QvObjects {
namespace {

// Everything the set-up shares between the thread that runs it and those
// that wait for it; guarded by its mutex.
struct SetupState {
  std::mutex mutex;
  bool started = false;  // a set-up began; no other may
  bool done = false;
  std::shared_ptr<VortelTalkSetupThread> thread;
  VortelTalkContext* context = nullptr;
  double start = 0;
  double finished = 0;
  double firstWaiter = 0;
  unsigned joinLimitMs = Thread::kJoinLimitMs;
};

SetupState& state() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static platform::NeverDestroyed<SetupState> s;
  return *s;
}

unsigned currentThreadId() { return static_cast<unsigned>(platform::thread::currentId()); }

bool isOption(const std::string& argument, const char* option, std::string* value) {
  const std::string name(option);
  if (argument.compare(0, name.size(), name) != 0) return false;
  if (argument.size() == name.size()) return true;
  // "-specifier=x" and "-specifier:x" carry their value in the same argument.
  const char separator = argument[name.size()];
  if ((separator != '=' && separator != ':') || argument.size() == name.size() + 1) return false;
  *value = argument.substr(name.size() + 1);
  return true;
}

// The first whole argument that is "-specifier" or "-instance" decides; its
// value is the next argument. A value that is no specifier (or instance)
// changes nothing.
void applyCommandLine(const std::vector<std::string>& args, Specifier& own) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string value;
    const bool specifier = isOption(args[i], "-specifier", &value);
    const bool instance = !specifier && isOption(args[i], "-instance", &value);
    if (!specifier && !instance) continue;
    if (value.empty()) {
      if (i + 1 >= args.size()) return;
      value = args[i + 1];
    }
    if (specifier) {
      const Specifier given(value.c_str(), false);
      if (!given.getName().isEmpty()) own = given;
    } else {
      own.setInstance(value.c_str());
    }
    return;
  }
}

void recordStart() {
  std::lock_guard<std::mutex> guard(state().mutex);
  if (state().start == 0) state().start = getTimeMs();
}

void recordDone(std::atomic<bool>* finished) {
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().done = true;
    if (finished != nullptr) *finished = true;
    if (state().finished == 0) state().finished = getTimeMs();
  }
  updateSetupTime();
}

}  // namespace

void runSetup(const char* ownSpecifier, QoString& error) {
  error = "";
  // Loads the registry's list before the own specifier is resolved.
  const auto installedApps = specifierServices().installedApps.load();
  if (installedApps != nullptr) {
    if (const std::unique_ptr<InstalledApps> apps = installedApps()) apps->count();
  }
  Specifier own(ownSpecifier, true);
  if (own.isEmpty()) {
    error = "INVALIDSPEC";
    return;
  }
  const std::vector<std::string> args = getCommandLineArgv();
  if (!args.empty()) applyCommandLine(args, own);
  auto* context = new VortelTalkContext(own.c_str());
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().context = context;
  }
  setCurrentContext(context);
  const QoString joined = getCommandLineArgs();
  VortelTalkThread* thread = context->getThread();
  if (!joined.isEmpty() && thread != nullptr) thread->setPingData("LAUNCHPARAMS", joined.c_str());
}

int VortelTalkSetupThread::run() {
  ObjectLock lock(this);
  recordStart();
  QoString error;
  runSetup(specifier_.c_str(), error);
  error_ = error;
  recordDone(&finished_);
  return 0;
}

QoString VortelTalkSetupThread::error() const {
  ObjectLock lock(this);
  return error_;
}

bool runSetupSync(const char* ownSpecifier) {
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    if (state().started || state().done) return false;
    state().started = true;
  }
  recordStart();
  QoString error;
  runSetup(ownSpecifier, error);
  recordDone(nullptr);
  return error.isEmpty();
}

bool startSetupAsync(const char* ownSpecifier) {
  std::shared_ptr<VortelTalkSetupThread> thread;
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    if (state().started || state().done) return false;
    state().started = true;
    thread = std::make_shared<VortelTalkSetupThread>(ownSpecifier);
    state().thread = thread;
  }
  if (thread->start()) return true;
  // No thread could be made: the set-up runs here instead of never.
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    state().thread.reset();
  }
  recordStart();
  QoString error;
  runSetup(ownSpecifier, error);
  recordDone(nullptr);
  return true;
}

bool isSetupRunning() {
  std::lock_guard<std::mutex> guard(state().mutex);
  return state().thread != nullptr && !state().thread->isFinished();
}

bool waitForSetup() {
  std::shared_ptr<VortelTalkSetupThread> thread;
  bool firstWaiter = false;
  unsigned limit;
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    thread = state().thread;
    // The set-up itself asks for the context on its way.
    if (thread != nullptr && thread->threadId() == currentThreadId()) return true;
    if (state().firstWaiter == 0) {
      if (!state().done && thread == nullptr) return true;
      state().firstWaiter = getTimeMs();
      firstWaiter = true;
    }
    limit = state().joinLimitMs;
  }
  if (firstWaiter) updateSetupTime();
  if (thread == nullptr) return true;
  while (!thread->isFinished() && !thread->isRunning() && thread->status() == Thread::kStatusOk) sleepMs(10);
  if (!thread->joinWithin(limit)) return false;
  std::lock_guard<std::mutex> guard(state().mutex);
  if (state().thread == thread) state().thread.reset();
  return true;
}

void updateSetupTime() {
  std::lock_guard<std::mutex> guard(state().mutex);
  const SetupState& s = state();
  if (s.finished == 0 || s.context == nullptr) return;
  const double took = s.finished - s.start;
  const double left = s.firstWaiter - s.finished;
  QoString text("thread=");
  text.appendDouble(took).append("ms, ");
  if (left >= 0) text.append("left=").appendDouble(left).append("ms");
  else if (s.firstWaiter == 0) text.append("(synchronous setup)");
  else text.append("lost=").appendDouble(s.finished - s.firstWaiter).append("ms");
  // The context cannot go meanwhile: its destructor first takes this mutex.
  VortelTalkThread* thread = s.context->getThread();
  if (thread != nullptr) thread->setPingData("SETUPTIME", text.c_str());
}

VortelTalkContext* setupContext() {
  std::lock_guard<std::mutex> guard(state().mutex);
  return state().context;
}

void forgetSetupContext(const VortelTalkContext* context) {
  std::shared_ptr<VortelTalkSetupThread> finished;
  unsigned limit;
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    SetupState& s = state();
    if (context == nullptr || s.context != context) return;
    s.context = nullptr;
    // The context this set-up made is gone (the library ended, or another
    // context took its place): the next start of the library sets up anew,
    // with its own times, as the first did. A set-up thread that has not
    // finished yet keeps its place and ends as done.
    if (s.thread != nullptr && !s.thread->isFinished()) return;
    finished = std::move(s.thread);
    s.started = false;
    s.done = false;
    s.start = 0;
    s.finished = 0;
    s.firstWaiter = 0;
    limit = s.joinLimitMs;
  }
  // Its body has ended; it is let go only once its thread has too.
  if (finished != nullptr) finished->joinWithin(limit);
}

void resetSetup() {
  std::shared_ptr<VortelTalkSetupThread> thread;
  {
    std::lock_guard<std::mutex> guard(state().mutex);
    thread = state().thread;
  }
  if (thread != nullptr) thread->join();
  std::lock_guard<std::mutex> guard(state().mutex);
  SetupState& s = state();
  s.started = false;
  s.done = false;
  s.thread.reset();
  s.context = nullptr;
  s.start = 0;
  s.finished = 0;
  s.firstWaiter = 0;
  s.joinLimitMs = Thread::kJoinLimitMs;
}

void setSetupJoinLimitMs(unsigned ms) {
  std::lock_guard<std::mutex> guard(state().mutex);
  state().joinLimitMs = ms;
}

}  // namespace QvObjects
