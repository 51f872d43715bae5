// Eight sender processes, each sending 10,000 messages to one endpoint of a
// reader process that pumps with its background thread running, beside the
// same load as bare datagrams: eight processes with blocking sends to one
// bound socket. Both sides move the same number of datagrams of the same
// size through the kernel's default queue; the table gives messages per
// second and the ratio. Run: vorteltalk_load_bench [rounds]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "vorteltalk/message/message.h"
#include "vorteltalk/system/ids.h"

extern char** environ;

namespace {

constexpr int kSenders = 8;
constexpr int kEach = 10000;
constexpr int kBody = 64;
constexpr const char* kUser = "BENCH";
constexpr const char* kKey = "B3NCHK3Y";

// A child with its input and output on pipes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(in_);
    close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string line() {
    std::string text;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') text += c;
    return text;
  }
  void go() { (void)!write(in_, "go\n", 3); }
  void reap() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

double nowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double bareRound(const std::string& peer, const std::string& folder, size_t size) {
  const std::string path = folder + "/bare.sock";
  Child reader({peer, "bare-receive", path, std::to_string(kSenders * kEach)});
  if (reader.line() != "ready") return -1;
  std::vector<std::unique_ptr<Child>> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<Child>(
        std::vector<std::string>{peer, "bare-send", path, std::to_string(kEach), std::to_string(size)}));
  }
  for (auto& s : senders) {
    if (s->line() != "ready") return -1;
  }
  const double start = nowMs();
  for (auto& s : senders) s->go();
  const std::string done = reader.line();
  const double elapsed = nowMs() - start;
  for (auto& s : senders) s->reap();
  reader.reap();
  return done.rfind("done", 0) == 0 ? elapsed : -1;
}

double ourRound(const std::string& peer, std::string* report) {
  Child reader({peer, "receive", kUser, kKey, "tqlreader-1.0", std::to_string(kSenders), std::to_string(kEach), "0"});
  std::vector<std::unique_ptr<Child>> senders;
  // The reader first, so that no sender finds it missing.
  const std::string ready = reader.line();
  if (ready != "ready") return -1;
  for (int i = 0; i < kSenders; ++i) {
    senders.push_back(std::make_unique<Child>(std::vector<std::string>{
        peer, "send", kUser, kKey, "tqlsender_" + std::to_string(i + 1) + "-1.0", "tqlreader-1.0",
        std::to_string(kEach), std::to_string(i), std::to_string(kBody), "1"}));
  }
  for (auto& s : senders) {
    if (s->line() != "ready") return -1;
  }
  const double start = nowMs();
  for (auto& s : senders) s->go();
  const std::string done = reader.line();
  const double elapsed = nowMs() - start;
  std::string lost;
  for (int i = 0; i < kSenders; ++i) {
    const std::string from = reader.line();
    if (from != "from " + std::to_string(i) + " " + std::to_string(kEach) + " 1") lost += " [" + from + "]";
  }
  *report = done + lost;
  for (auto& s : senders) s->reap();
  reader.reap();
  return done.rfind("done", 0) == 0 ? elapsed : -1;
}

// The size of one sender's message on the wire, signed as the library sends.
size_t wireSize() {
  QvObjects::setPlatformIds(kUser, kKey);
  QvObjects::Message m;
  m.target = "tqlreader-1.0";
  m.sender = "tqlsender_1-1.0";
  m.serialNumber = 12345;
  m.timestamp = 1700000000;
  m.timeout = 600;
  m.body = std::string(kBody, 'x').c_str();
  QvObjects::QoString text;
  m.toString(text);
  return static_cast<size_t>(text.length());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char pattern[] = "/tmp/vorteltalk-load-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  const size_t size = wireSize();
  std::printf("%d senders x %d messages, %d-byte body (%zu bytes on the wire)\n", kSenders, kEach, kBody, size);
  std::vector<double> bare;
  std::vector<double> ours;
  for (int r = 0; r < rounds; ++r) {
    const double b = bareRound(VORTELTALK_LOAD_PEER, folder, size);
    std::string report;
    const double o = ourRound(VORTELTALK_LOAD_PEER, &report);
    std::printf("round %d: bare %.0f ms, messaging %.0f ms (%s)\n", r + 1, b, o, report.c_str());
    if (b > 0) bare.push_back(b);
    if (o > 0) ours.push_back(o);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (bare.empty() || ours.empty()) return 1;
  std::sort(bare.begin(), bare.end());
  std::sort(ours.begin(), ours.end());
  const double total = kSenders * kEach;
  const double bareRate = total / (bare[bare.size() / 2] / 1000.0);
  const double ourRate = total / (ours[ours.size() / 2] / 1000.0);
  std::printf("median: bare datagrams %.0f msg/s, messaging %.0f msg/s, ratio %.3fx\n", bareRate, ourRate,
              ourRate / bareRate);
  return 0;
}
