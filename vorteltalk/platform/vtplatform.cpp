/*
 * Provides the platform services the messaging library calls: per-user ids kept in the registry,
 * random values, keyed digests, clocks, locale, process checks, command lines, process launch,
 * window raising and library loading. Each of the two ids is looked up through a slot that prefers
 * a supplied value, then a cached one, then the registry, where the value is created under a
 * cross-process file lock when absent. Tests can replace the clock, the command-line arguments and
 * the bring-to-front hook. Process liveness combines the process layer, a non-blocking wait and a
 * remembered set of reaped children so that a reused pid is not mistaken for a child that has
 * ended.
 */
#include "vorteltalk/platform/vtplatform.h"

#include <fcntl.h>
#include <pthread.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "platform/desktop.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "vorteltalk/endpoint/vorteltalk.h"

namespace QvObjects {
namespace {

// Upper bound on the length of a registry id that idFromSlot will cache; longer or empty results
// are returned but fetched again on the next call.
constexpr int kMaxIdLength = 40;

std::mutex& idMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}

// One id: what the registry gave (cached when 1 to 40 characters) and what
// was supplied in its place. Created on first use and never destroyed, so no
// static destructor races a late reader.
struct IdSlot {
  std::string cached;
  bool supplied = false;
  std::string suppliedValue;
};

IdSlot& userIdSlot() {
  static auto* slot = new IdSlot;
  return *slot;
}

IdSlot& digestIdSlot() {
  static auto* slot = new IdSlot;
  return *slot;
}

// When set, getTimeMs returns this function's value instead of the system clock; atomic so a test
// can swap it while other threads read the time.
std::atomic<double (*)()> testClock{nullptr};

double systemTimeMs() {
  using namespace std::chrono;
  // Wall-clock time since the epoch in milliseconds, keeping microseconds as the fraction (for
  // example 1500 µs gives 1.5).
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Fills the whole buffer from getrandom, looping because one call may return fewer bytes than
// asked and retrying when a signal interrupts it; any other error returns false with the buffer
// partly filled.
bool fillRandom(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Each byte is written in upper-case hex without padding, so 0x0A adds "A" and 0xFF adds "FF"; 16
// bytes therefore give 16 to 32 characters.
void appendHexBytes(QoString& out, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char scratch[8];
    std::snprintf(scratch, sizeof scratch, "%X", bytes[i]);
    out.append(scratch);
  }
}

std::mutex& reapedMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Pids that isProcessAlive has reaped through waitpid, so that a later check still reports them
// ended after the child is no longer ours to wait for.
std::set<pid_t>& reapedChildren() {
  static std::set<pid_t>* reaped = new std::set<pid_t>;
  return *reaped;
}

// State and owner of a process that is not our child, from /proc.
bool isLiveProcessOfOurs(pid_t pid) {
  // Signal 0 only tests whether the pid exists and may be signalled by us; it delivers nothing.
  if (kill(pid, 0) != 0) return false;  // gone, or another user's (EPERM)
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (stat(proc.c_str(), &st) != 0) return false;
  if (st.st_uid != geteuid()) return false;
  // The stat line has the form "pid (command) state ...", and the command may itself contain ')'
  // or spaces, which is why the last ')' is searched for.
  FILE* file = std::fopen((proc + "/stat").c_str(), "re");
  if (file == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, file) != nullptr;
  std::fclose(file);
  if (!read) return false;
  // The state follows the command name, which ends at the last ')'.
  const char* close = std::strrchr(line, ')');
  if (close == nullptr || close[1] != ' ') return false;
  const char state = close[2];
  // A zombie or dead process still has a /proc entry, so these states count as not alive.
  return state != 'Z' && state != 'X' && state != 'x';
}

// Serialises the creation of the per-user ids between processes: whoever
// holds it reads again before making a value, so the second of two processes
// starting together finds the first one's value.
class IdStoreLock {
 public:
  // Without a runtime folder, or when the lock file cannot be opened, construction succeeds with
  // no lock held and the caller goes on unserialised.
  IdStoreLock() {
    const std::string folder = platform::paths::userRuntimeFolder();
    if (folder.empty()) return;
    fd_ = ::open((folder + "/registry-ids.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    // flock is retried only when a signal interrupts the wait; any other failure leaves the object
    // unlocked.
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~IdStoreLock() {
    // Closing the descriptor releases the flock, so the lock lasts exactly as long as this object.
    if (fd_ >= 0) ::close(fd_);
  }
  IdStoreLock(const IdStoreLock&) = delete;
  IdStoreLock& operator=(const IdStoreLock&) = delete;

 private:
  int fd_ = -1;
};

// The id mutex is held across the registry call, so within this process only one thread can create
// an id at a time; the file lock in getOrCreateRegistryId covers other processes.
QoString idFromSlot(IdSlot& slot, const char* valueName) {
  std::lock_guard<std::mutex> guard(idMutex());
  if (slot.supplied) return QoString(slot.suppliedValue.c_str());
  if (!slot.cached.empty()) return QoString(slot.cached.c_str());
  const QoString id = getOrCreateRegistryId(platform::registry::Hive::CurrentUser, kIdKeyPath, valueName);
  // Only a result of 1 to 40 characters is cached; an empty result from a failed read is not
  // stored, so the next call tries the registry again.
  if (id.length() >= 1 && id.length() <= kMaxIdLength) slot.cached = id.c_str();
  return id;
}

}  // namespace

// Reads both ids once so they are cached or created early; the result is always true whatever the
// lookups returned.
bool initPlatformIds() {
  getUserId();
  getDigestId();
  return true;
}

// Clears only the cached registry values; ids supplied through setPlatformIds stay in force until
// clearSuppliedPlatformIds.
void shutdownPlatform() {
  std::lock_guard<std::mutex> guard(idMutex());
  userIdSlot().cached.clear();
  digestIdSlot().cached.clear();
}

// A null argument leaves that slot as it was, while any non-null value, even an empty one,
// replaces the registry id from then on.
void setPlatformIds(const char* userId, const char* digestKey) {
  std::lock_guard<std::mutex> guard(idMutex());
  const auto supply = [](const char* value, IdSlot& slot) {
    if (value == nullptr) return;
    slot.supplied = true;
    slot.suppliedValue = value;
  };
  supply(userId, userIdSlot());
  supply(digestKey, digestIdSlot());
}

void clearSuppliedPlatformIds() {
  std::lock_guard<std::mutex> guard(idMutex());
  for (IdSlot* slot : {&userIdSlot(), &digestIdSlot()}) {
    slot->supplied = false;
    slot->suppliedValue.clear();
  }
}

QoString getUserId() { return idFromSlot(userIdSlot(), kUserIdValue); }

QoString getDigestId() { return idFromSlot(digestIdSlot(), kDigestIdValue); }

// Returns an existing value as stored, whatever its length; a new random id is created and written
// only when the value does not exist yet, and any other read or write failure yields an empty
// string.
QoString getOrCreateRegistryId(platform::registry::Hive root, const char* keyPath, const char* valueName) {
  namespace reg = platform::registry;
  if (keyPath == nullptr || valueName == nullptr) return QoString();
  const IdStoreLock storeLock;
  reg::Key key;
  if (reg::createKey(root, std::string_view(keyPath), reg::KEY_READ | reg::KEY_WRITE, &key) != reg::ERROR_SUCCESS) {
    return QoString();
  }
  reg::Value value;
  const reg::Result read = key.read(std::string_view(valueName), &value);
  if (read == reg::ERROR_SUCCESS) {
    const std::u16string text = reg::textOf(value.data);
    return QoString(text.c_str(), static_cast<int>(text.size()));
  }
  // An access or type error is not treated as a missing value, so an existing entry is never
  // overwritten.
  if (read != reg::ERROR_FILE_NOT_FOUND) return QoString();
  const QoString made = makeRandomId();
  if (made.isEmpty()) return QoString();
  const std::vector<uint8_t> bytes = reg::stringBytes(reg::utf16FromUtf8(made.c_str()));
  if (key.set(std::string_view(valueName), reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
      reg::ERROR_SUCCESS) {
    // When the write fails the new id is dropped rather than returned, so every process ends up
    // using the value that is actually stored.
    return QoString();
  }
  return made;
}

QoString makeRandomId() {
  unsigned char bytes[16];
  QoString id;
  if (!fillRandom(bytes, sizeof bytes)) return id;
  appendHexBytes(id, bytes, sizeof bytes);
  return id;
}

uint32_t makeRandomNumber() {
  uint32_t value = 0;
  if (!fillRandom(&value, sizeof value)) value = static_cast<uint32_t>(getMonotonicMs());
  // Clearing the top bit keeps the result in 0 to 2147483647, so it also fits a non-negative
  // 32-bit int; without random bytes the monotonic clock's millisecond count is used instead.
  return value & 0x7FFFFFFFu;
}

// Digests key, separator, text, separator, key with MD5 and returns the hex form; a null text
// counts as empty, a negative length means the text's NUL-terminated length, and an empty string
// is returned when a context cannot be made or a step fails.
QoString makeKeyedDigest(const char* text, int length, const char* key) {
  QoString digest;
  if (text == nullptr) text = "";
  if (length < 0) length = static_cast<int>(std::strlen(text));
  if (key == nullptr) key = "";
  const size_t keyLength = std::strlen(key);
  // Fetched once: looking the algorithm up at every digest costs more than
  // digesting a short message.
  static const EVP_MD* const md5 = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return fetched != nullptr ? fetched : EVP_md5();
  }();
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return digest;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const char separator = kDigestSeparator;
  const bool ok = EVP_DigestInit_ex(context, md5, nullptr) == 1 &&
                  EVP_DigestUpdate(context, key, keyLength) == 1 &&
                  EVP_DigestUpdate(context, &separator, 1) == 1 &&
                  EVP_DigestUpdate(context, text, static_cast<size_t>(length)) == 1 &&
                  EVP_DigestUpdate(context, &separator, 1) == 1 &&
                  EVP_DigestUpdate(context, key, keyLength) == 1 &&
                  EVP_DigestFinal_ex(context, bytes, &size) == 1;
  EVP_MD_CTX_free(context);
  if (!ok) return digest;
  appendHexBytes(digest, bytes, size > 40 ? 40 : size);
  return digest;
}

// An empty digest key yields an empty digest rather than one keyed with an empty string.
QoString computeMessageDigest(const char* text, int length) {
  const QoString key = getDigestId();
  if (key.isEmpty()) return QoString();
  return makeKeyedDigest(text, length, key.c_str());
}

// An empty digest never matches, not even another empty one; CRYPTO_memcmp takes the same time
// wherever the bytes differ.
bool digestsMatch(const QoString& a, const QoString& b) {
  if (a.isEmpty() || b.isEmpty() || a.length() != b.length()) return false;
  return CRYPTO_memcmp(a.c_str(), b.c_str(), static_cast<size_t>(a.length())) == 0;
}

// The first non-empty of LC_ALL, LC_MESSAGES and LANG wins; "en-US" becomes "en_us", while a value
// containing a digit or another symbol, or starting with a separator, falls back to "en_us".
QoString getUserLocale() {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string value;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      value = v;
      break;
    }
  }
  // "de_DE.UTF-8@euro" -> "de_de"; C and POSIX have no language.
  const size_t cut = value.find_first_of(".@");
  if (cut != std::string::npos) value.resize(cut);
  if (value.empty() || value == "C" || value == "POSIX") return QoString("en_us");
  std::string locale;
  for (char c : value) {
    if (std::isalpha(static_cast<unsigned char>(c))) locale += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    else if (c == '_' || c == '-') locale += '_';
    else return QoString("en_us");
  }
  if (locale.empty() || locale.front() == '_') return QoString("en_us");
  return QoString(locale.c_str());
}

namespace {

// The process id, asked of the system once per process (every message
// carries it); a forked child asks again.
std::atomic<uint32_t> cachedProcessId{0};

uint32_t ownProcessId() {
  uint32_t id = cachedProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  // The handler runs in a forked child and clears the cache so that the child reads its own pid;
  // when registering it fails, the pid is never cached and getpid is called every time.
  static const bool watched = pthread_atfork(nullptr, nullptr, [] { cachedProcessId.store(0); }) == 0;
  id = static_cast<uint32_t>(getpid());
  if (watched) cachedProcessId.store(id, std::memory_order_relaxed);
  return id;
}

}  // namespace

QoString getSenderId() {
  // The sender id is this fixed prefix followed by the process id in decimal, for example pid 4321
  // gives "localhost:win4321".
  QoString id("localhost:win");
  id.appendNumber(ownProcessId());
  return id;
}

double getTimeMs() {
  double (*clock)() = testClock.load();
  return clock != nullptr ? clock() : systemTimeMs();
}

// Floors rather than truncates, so times before the epoch round down too: 1999.9 ms gives 1 and
// -0.5 ms gives -1.
int64_t getTimeSeconds() { return static_cast<int64_t>(std::floor(getTimeMs() / 1000.0)); }

void setClockForTesting(double (*clock)()) { testClock = clock; }

double getMonotonicMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool isProcessAlive(uint32_t id) {
  // Zero and ids that do not fit a positive pid_t are never alive.
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return false;
  const auto pid = static_cast<pid_t>(id);
  // Children started by launchApplication are collected (and their end
  // remembered) by the process layer.
  if (!platform::process::isAlive(pid)) return false;
  int status = 0;
  // With WNOHANG, 0 means our child is still running, the pid means it has just ended and is
  // reaped now, and -1 means it is not our child.
  const pid_t waited = waitpid(pid, &status, WNOHANG);
  std::lock_guard<std::mutex> guard(reapedMutex());
  if (waited == 0) {
    // A running child with this pid means the id is in use again, so any remembered earlier end no
    // longer applies.
    reapedChildren().erase(pid);
    return true;
  }
  if (waited == pid) {
    reapedChildren().insert(pid);
    return false;
  }
  // Not our child (any more): a child we reaped is gone even when its id
  // now names another process.
  if (reapedChildren().count(pid) != 0) return false;
  return isLiveProcessOfOurs(pid);
}

bool fileExists(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && stat(path, &st) == 0;
}

const char* getPathSeparator() { return "/"; }

// ---- Command line ----

namespace {

std::mutex& argsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Arguments given by a test in place of the process's own; null when none.
std::vector<std::string>*& argsOverride() {
  // Owned here: setCommandLineArgsForTesting deletes the old copy before installing a new one.
  static std::vector<std::string>* args = nullptr;
  return args;
}

// /proc/self/cmdline holds the arguments separated by NULs; the first, the program itself, is
// dropped, and empty arguments between two NULs are kept.
std::vector<std::string> processArguments() {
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

// An empty argument must be quoted so that it still takes a place on the command line.
bool needsQuotes(const char* argument) {
  if (*argument == '\0') return true;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\t' || *p == '"') return true;
  }
  return false;
}

}  // namespace

// The copy is taken under the lock, so a test replacing the arguments concurrently cannot free the
// vector while it is being read.
std::vector<std::string> getCommandLineArgv() {
  {
    std::lock_guard<std::mutex> guard(argsMutex());
    if (argsOverride() != nullptr) return *argsOverride();
  }
  return processArguments();
}

// Joins with single spaces and no quoting, so an argument containing a space cannot be told apart
// from two arguments in the result.
QoString getCommandLineArgs() {
  QoString joined;
  const std::vector<std::string> args = getCommandLineArgv();
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) joined.append(' ');
    joined.append(args[i].c_str());
  }
  return joined;
}

// Stores a copy of the caller's vector; null goes back to the process's own arguments.
void setCommandLineArgsForTesting(const std::vector<std::string>* args) {
  std::lock_guard<std::mutex> guard(argsMutex());
  delete argsOverride();
  argsOverride() = args != nullptr ? new std::vector<std::string>(*args) : nullptr;
}

void appendCommandLineArgument(QoString& commandLine, const char* argument) {
  if (argument == nullptr) argument = "";
  if (!commandLine.isEmpty()) commandLine.append(' ');
  if (!needsQuotes(argument)) {
    commandLine.append(argument);
    return;
  }
  // Backslashes count only in front of a quote: there they are doubled, and
  // one more escapes the quote itself. The closing quote counts too.
  commandLine.append('"');
  int backslashes = 0;
  for (const char* p = argument; *p != '\0'; ++p) {
    if (*p == '\\') {
      ++backslashes;
      continue;
    }
    if (*p == '"') {
      // For example `x\"` becomes `"x\\\""`: the single backslash is doubled and one more escapes
      // the quote.
      for (int i = 0; i < backslashes * 2 + 1; ++i) commandLine.append('\\');
    } else {
      for (int i = 0; i < backslashes; ++i) commandLine.append('\\');
    }
    backslashes = 0;
    commandLine.append(*p);
  }
  // Trailing backslashes are doubled so the closing quote stays unescaped, for example `a b\`
  // becomes `"a b\\"`.
  for (int i = 0; i < backslashes * 2; ++i) commandLine.append('\\');
  commandLine.append('"');
}

std::vector<std::string> splitCommandLineArguments(const char* arguments) {
  if (arguments == nullptr || *arguments == '\0') return {};
  // The splitter reads the first element by the program-name rules.
  std::string line("x ");
  line += arguments;
  std::vector<std::string> args = platform::process::splitCommandLine(std::string_view(line));
  if (!args.empty()) args.erase(args.begin());
  return args;
}

// ---- Processes ----

bool launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId) {
  (void)background;
  if (processId != nullptr) *processId = 0;
  if (path == nullptr || *path == '\0') return false;
  if (std::strncmp(path, "https://", 8) == 0) {
    std::string url(path);
    // The main endpoint's specifier is added when one exists; otherwise the URL ends in an empty
    // "?sender=" value.
    url += "?sender=";
    if (VortelTalk* main = VortelTalk::getMain()) url += main->getSpecifier().c_str();
    return platform::process::openUrl(url);
  }
  std::string program(path);
  // A quoted path keeps only the text between the first pair of quotes; anything after the closing
  // quote is discarded.
  if (program.front() == '"') {
    const size_t close = program.find('"', 1);
    program = program.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  const size_t slash = program.find_last_of("/\\");
  std::string folder;
  // The child runs in the program's folder, "/" for a program in the root, and an empty folder
  // when the path has no slash.
  if (slash != std::string::npos) folder = slash == 0 ? std::string("/") : program.substr(0, slash);
  const std::vector<std::string> args = splitCommandLineArguments(arguments);
  const pid_t child = platform::process::start(program, args, folder);
  if (child <= 0) return false;
  if (processId != nullptr) *processId = static_cast<uint32_t>(child);
  return true;
}

// ---- Windows ----

namespace {

// The first top-level window of the class comes up, restored when it was
// minimised. The desktop knows windows by class, not by process.
void bringDesktopWindowToFront(const char* windowClassName, uint32_t) {
  if (windowClassName == nullptr || *windowClassName == '\0') return;
  platform::desktop::enumWindows([windowClassName](const platform::desktop::Window& window) {
    const std::u16string name = window.className();
    if (QoString(name.c_str(), static_cast<int>(name.size())) != windowClassName) return true;
    if (window.isMinimised()) window.restore();
    window.raise();
    window.activate();
    return false;
  });
}
// Installed again whenever a null hook is set, so the hook is never left empty.
constexpr BringToFrontHook kDefaultBringToFront = &bringDesktopWindowToFront;

std::atomic<BringToFrontHook> bringToFrontHook{kDefaultBringToFront};

}  // namespace

void setBringToFrontHook(BringToFrontHook hook) { bringToFrontHook = hook != nullptr ? hook : kDefaultBringToFront; }

void bringToFront(const char* windowClassName, uint32_t processId) {
  const bool noClass = windowClassName == nullptr || *windowClassName == '\0';
  if (noClass && processId == 0) return;
  BringToFrontHook hook = bringToFrontHook.load();
  // A missing class is passed on as "" so a hook that works by process id alone still receives a
  // valid string.
  if (hook != nullptr) hook(noClass ? "" : windowClassName, processId);
}

// ---- Shortcuts and libraries ----

QoString resolveShortcut(const char* path) {
  if (path == nullptr) return QoString();
  struct stat st {};
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return QoString(path);
  // The buffer is the size lstat reported plus room to spare, and a target that fills it entirely
  // is treated as truncated and the original path is returned.
  std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 4096, '\0');
  const ssize_t n = readlink(path, target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size()) return QoString(path);
  target.resize(static_cast<size_t>(n));
  if (target.front() != '/') {
    const std::string link(path);
    const size_t slash = link.rfind('/');
    // A relative target is resolved against the link's own folder, for example link "/a/b" with
    // target "c" gives "/a/c"; a link path without any slash keeps the relative target.
    if (slash != std::string::npos) target = link.substr(0, slash + 1) + target;
  }
  return QoString(target.c_str());
}

void* loadLibrary(const char* fileName) {
  // A null name yields no library rather than being passed to the loader.
  if (fileName == nullptr) return nullptr;
  return platform::library::load(fileName);
}

void* getLibraryEntry(void* library, const char* name) { return platform::library::symbol(library, name); }

bool freeLibrary(void* library) { return platform::library::unload(library); }

}  // namespace QvObjects
