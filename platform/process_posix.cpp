#include "platform/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/never_destroyed.h"
#include "platform/paths.h"
#include "platform/process_posix.h"

namespace platform::process {

namespace {

// Children we started and have not collected yet, and the exit codes of
// those collected but not yet asked for. Never destroyed: a thread may still
// ask about a child while the process exits.
struct Children {
  std::mutex mutex;
  std::set<pid_t> running;
  std::map<pid_t, int> ended;
};

Children& children() {
  static NeverDestroyed<Children> known;
  return *known;
}

// The system's number for an id; false for a value no process has.
bool toPid(Id id, pid_t& pid) {
  if (id <= 0 || id > std::numeric_limits<pid_t>::max()) return false;
  pid = static_cast<pid_t>(id);
  return true;
}

int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Collects `pid` when it has ended. Caller holds the children's mutex.
void collect(Children& known, pid_t pid) {
  int status = 0;
  const pid_t got = waitpid(pid, &status, WNOHANG);
  if (got == pid) {
    known.running.erase(pid);
    known.ended[pid] = exitCodeOf(status);
  } else if (got < 0 && errno == ECHILD) {
    known.running.erase(pid);
  }
}

void collectEnded(Children& known) {
  const std::set<pid_t> snapshot = known.running;
  for (pid_t pid : snapshot) collect(known, pid);
  // Keep the record of ended children small when nobody asks for them.
  while (known.ended.size() > 256) known.ended.erase(known.ended.begin());
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string widen(std::string_view text) {
  // The splitter looks only at ASCII characters, so bytes can pass through
  // one to one and come back unchanged.
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

std::string narrow(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

// argv for `program`: its path, then the arguments; pointers into both.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Our own environment, with what this run passes on to the programs it
// starts (the end of a registry wait), as the null-ended array exec takes.
class ChildEnvironment {
 public:
  ChildEnvironment() : strings_(paths::environmentForChildren()) {
    pointers_.reserve(strings_.size() + 1);
    for (std::string& entry : strings_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }
  char* const* entries() const { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// In a freshly forked child: the state every program we start begins with
// (a session of its own, no blocked or handled signals, standard input on
// /dev/null, no inherited descriptor beyond standard output and error).
// Only calls that are safe after a fork of a threaded process.
void becomeDetached() {
  setsid();
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) sigaction(number, &byDefault, nullptr);
  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigprocmask(SIG_SETMASK, &noSignals, nullptr);
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull > 0) {
    dup2(devNull, 0);
    close(devNull);
  }
  closefrom(3);
}

}  // namespace

Id start(const std::string& program, const std::vector<std::string>& arguments, const std::string& workingFolder) {
  if (program.empty() || program.front() != '/' || !isExecutableFile(program)) return kNoProcess;

  std::vector<char*> argv = argumentVector(program, arguments);
  ChildEnvironment environment;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  sigset_t noSignals;
  sigemptyset(&noSignals);
  sigset_t allSignals;
  sigfillset(&allSignals);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setsigdefault(&attributes, &allSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  Children& known = children();
  std::lock_guard<std::mutex> lock(known.mutex);
  collectEnded(known);
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment.entries());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return kNoProcess;
  known.running.insert(pid);
  return pid;
}

Id startInTurn(const std::string& program, const std::vector<std::vector<std::string>>& calls) {
  if (calls.empty() || program.empty() || program.front() != '/' || !isExecutableFile(program)) return kNoProcess;

  // Everything the helper needs is made before the fork: after it, the
  // copy of this threaded process may only make system calls.
  std::vector<std::vector<char*>> argvs;
  argvs.reserve(calls.size());
  for (const auto& arguments : calls) argvs.push_back(argumentVector(program, arguments));
  const ChildEnvironment environment;
  const char* const path = program.c_str();

  Children& known = children();
  std::lock_guard<std::mutex> lock(known.mutex);
  collectEnded(known);
  const pid_t helper = fork();
  if (helper < 0) return kNoProcess;
  if (helper == 0) {
    becomeDetached();
    for (size_t i = 0; i + 1 < argvs.size(); ++i) {
      const pid_t call = fork();
      if (call == 0) {
        execve(path, argvs[i].data(), environment.entries());
        _exit(127);
      }
      if (call < 0) continue;  // could not run; the next call still comes
      while (waitpid(call, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    execve(path, argvs.back().data(), environment.entries());
    _exit(127);
  }
  known.running.insert(helper);
  return helper;
}

bool isAlive(Id id) {
  pid_t pid = 0;
  if (!toPid(id, pid)) return false;
  {
    Children& known = children();
    std::lock_guard<std::mutex> lock(known.mutex);
    if (known.running.count(pid)) {
      collect(known, pid);
      if (known.running.count(pid)) return true;
      if (known.ended.count(pid)) return false;
    } else if (known.ended.count(pid)) {
      return false;
    }
  }
  const bool signalable = kill(pid, 0) == 0;
  if (!signalable && errno != EPERM) return false;
  return !procShowsEnded(pid, signalable);
}

bool procShowsEnded(Id id, bool signalable) {
  const int stat = open(("/proc/" + std::to_string(id) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (stat < 0) {
    if (errno != ENOENT && errno != ESRCH) return false;
    return signalable && access("/proc/self/stat", F_OK) == 0;
  }
  // "<pid> (<command>) <state> ...": the command may hold spaces and
  // parentheses but is short, so the state is in the first part.
  char text[256];
  ssize_t got;
  do {
    got = read(stat, text, sizeof text - 1);
  } while (got < 0 && errno == EINTR);
  const int readError = got < 0 ? errno : 0;
  close(stat);
  if (got == 0 || readError == ESRCH) return true;  // ended under the read
  if (got < 0) return false;
  const std::string_view line(text, static_cast<size_t>(got));
  const size_t end = line.rfind(')');
  if (end == std::string_view::npos || end + 2 >= line.size()) return false;
  const char state = line[end + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}

namespace {

bool belongsToCurrentUser(pid_t pid) {
  struct stat st {};
  return stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == geteuid();
}

}  // namespace

bool isAliveOfCurrentUser(Id id) {
  pid_t pid = 0;
  if (!toPid(id, pid) || !isAlive(id)) return false;
  Children& known = children();
  std::lock_guard<std::mutex> lock(known.mutex);
  if (known.running.count(pid)) return true;
  int status = 0;
  const pid_t waited = waitpid(pid, &status, WNOHANG);
  if (waited == 0) {
    known.ended.erase(pid);
    return true;
  }
  if (waited == pid) {
    known.ended[pid] = exitCodeOf(status);
    return false;
  }
  // Not a child of ours: isAlive has ruled out a zombie; a process of
  // another user (kill answered EPERM) does not count.
  if (kill(pid, 0) != 0) return false;
  return belongsToCurrentUser(pid);
}

namespace {

// Every message carries the process id, so it is asked once; a forked child
// asks again.
std::atomic<pid_t> cachedProcessId{0};

}  // namespace

Id currentId() {
  pid_t id = cachedProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  static const bool watched = pthread_atfork(nullptr, nullptr, [] { cachedProcessId.store(0); }) == 0;
  id = getpid();
  if (watched) cachedProcessId.store(id, std::memory_order_relaxed);
  return id;
}

std::vector<std::string> ownArguments() {
  std::vector<std::string> args;
  FILE* file = std::fopen("/proc/self/cmdline", "re");
  if (file == nullptr) return args;
  std::string all;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) all.append(chunk, n);
  std::fclose(file);
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}

std::optional<int> waitForExit(Id id, int timeoutMs) {
  pid_t pid = 0;
  if (!toPid(id, pid)) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  Children& known = children();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(known.mutex);
      if (known.running.count(pid)) collect(known, pid);
      const auto ended = known.ended.find(pid);
      if (ended != known.ended.end()) {
        const int code = ended->second;
        known.ended.erase(ended);
        return code;
      }
      if (!known.running.count(pid)) return std::nullopt;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<std::u16string> splitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  size_t i = 0;
  const size_t n = line.size();

  while (i < n && isBlank(line[i])) ++i;
  if (i >= n) return args;

  // The program name: no backslash escapes.
  std::u16string program;
  if (line[i] == u'"') {
    ++i;
    while (i < n && line[i] != u'"') program.push_back(line[i++]);
    if (i < n) ++i;
  } else {
    while (i < n && !isBlank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(program);

  for (;;) {
    while (i < n && isBlank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !isBlank(line[i]))) {
      if (line[i] == u'\\') {
        size_t slashes = 0;
        while (i < n && line[i] == u'\\') ++slashes, ++i;
        if (i < n && line[i] == u'"') {
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg.push_back(u'"');
            ++i;
          }
        } else {
          arg.append(slashes, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg.push_back(u'"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg.push_back(line[i++]);
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::vector<std::string> splitCommandLine(std::string_view line) {
  std::vector<std::string> out;
  for (const auto& arg : splitCommandLine(std::u16string_view(widen(line)))) out.push_back(narrow(arg));
  return out;
}

bool isWebAddress(std::string_view url) {
  size_t schemeLength = 0;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() > scheme.size()) {
      bool same = true;
      for (size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
        if (lower != scheme[i]) {
          same = false;
          break;
        }
      }
      if (same) schemeLength = scheme.size();
    }
  }
  if (schemeLength == 0) return false;
  for (char c : url) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  const char first = url[schemeLength];
  return first != '/' && first != '?' && first != '#';
}

bool openUrl(const std::string& url) {
  if (!isWebAddress(url)) return false;
  return start(paths::urlOpener(), {url}) > 0;
}

}  // namespace platform::process
