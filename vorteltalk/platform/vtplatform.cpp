#include "vorteltalk/platform/vtplatform.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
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

namespace QvObjects {
namespace {

constexpr int kMaxIdLength = 40;

std::mutex& idMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}

// Both ids live for the process; the strings are created on first use so no
// static destructor races a late reader.
std::string& cachedUserId() {
  static std::string* id = new std::string;
  return *id;
}

std::string& cachedDigestKey() {
  static std::string* key = new std::string;
  return *key;
}

std::atomic<double (*)()> testClock{nullptr};

double systemTimeMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}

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

std::set<pid_t>& reapedChildren() {
  static std::set<pid_t>* reaped = new std::set<pid_t>;
  return *reaped;
}

// State and owner of a process that is not our child, from /proc.
bool isLiveProcessOfOurs(pid_t pid) {
  if (kill(pid, 0) != 0) return false;  // gone, or another user's (EPERM)
  const std::string proc = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (stat(proc.c_str(), &st) != 0) return false;
  if (st.st_uid != geteuid()) return false;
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
  return state != 'Z' && state != 'X' && state != 'x';
}

}  // namespace

bool initPlatformIds() { return true; }

// The ids are supplied from outside (setPlatformIds) and stay for the
// process: there is no store to read them back from after the library ends.
void shutdownPlatform() {}

void setPlatformIds(const char* userId, const char* digestKey) {
  std::lock_guard<std::mutex> guard(idMutex());
  const auto accept = [](const char* value, std::string& slot) {
    if (value == nullptr) return;
    const size_t len = std::strlen(value);
    if (len >= 1 && len <= static_cast<size_t>(kMaxIdLength)) slot = value;
    else if (len == 0) slot.clear();
  };
  accept(userId, cachedUserId());
  accept(digestKey, cachedDigestKey());
}

QoString getUserId() {
  std::lock_guard<std::mutex> guard(idMutex());
  return QoString(cachedUserId().c_str());
}

QoString getDigestId() {
  std::lock_guard<std::mutex> guard(idMutex());
  return QoString(cachedDigestKey().c_str());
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
  return value & 0x7FFFFFFFu;
}

QoString makeKeyedDigest(const char* text, int length, const char* key) {
  QoString digest;
  if (text == nullptr) text = "";
  if (length < 0) length = static_cast<int>(std::strlen(text));
  if (key == nullptr) key = "";
  const size_t keyLength = std::strlen(key);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return digest;
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  const char separator = kDigestSeparator;
  const bool ok = EVP_DigestInit_ex(context, EVP_md5(), nullptr) == 1 &&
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

QoString computeMessageDigest(const char* text, int length) {
  const QoString key = getDigestId();
  if (key.isEmpty()) return QoString();
  return makeKeyedDigest(text, length, key.c_str());
}

bool digestsMatch(const QoString& a, const QoString& b) {
  if (a.isEmpty() || b.isEmpty() || a.length() != b.length()) return false;
  return CRYPTO_memcmp(a.c_str(), b.c_str(), static_cast<size_t>(a.length())) == 0;
}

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

QoString getSenderId() {
  QoString id("localhost:win");
  id.appendNumber(static_cast<uint32_t>(getpid()));
  return id;
}

double getTimeMs() {
  double (*clock)() = testClock.load();
  return clock != nullptr ? clock() : systemTimeMs();
}

int64_t getTimeSeconds() { return static_cast<int64_t>(std::floor(getTimeMs() / 1000.0)); }

void setClockForTesting(double (*clock)()) { testClock = clock; }

double getMonotonicMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

void sleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool isProcessAlive(uint32_t id) {
  if (id == 0 || id > static_cast<uint32_t>(INT32_MAX)) return false;
  const auto pid = static_cast<pid_t>(id);
  int status = 0;
  const pid_t waited = waitpid(pid, &status, WNOHANG);
  std::lock_guard<std::mutex> guard(reapedMutex());
  if (waited == 0) {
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

const char* getPathSeparator() { return "/"; }

}  // namespace QvObjects
