// Many senders to one endpoint: 1, 2, 4, 8 and 16 sender processes, each
// sending 10,000 messages with a 64-byte body to one endpoint of a reader
// process that pumps with its background thread running, checked by the
// reader for loss and for each sender's order. Beside it, in every round and
// in turn, on the same count of messages:
//   - the floors: the same load as bare datagrams, blocking sends of the
//     message's wire size to one bound datagram socket, and as bare
//     sequenced-packet connections to one listening socket, the reader
//     taking a packet from each in turn (the transport the mailslots use);
//   - the peer: one-way D-Bus method calls through a private dbus-daemon with
//     sd-bus (when the bench build found libsystemd and dbus-daemon is
//     installed; otherwise the rows say so).
// Prints messages per second, medians of the rounds, and the ratios.
//   vorteltalk_load_bench [--summary] [rounds] [senders...]
// With --summary it prints only the rows of bench/compare.sh's table.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/ids.h"

extern char** environ;

namespace {

constexpr int kEach = 10000;
constexpr int kBody = 64;
constexpr const char* kUser = "BENCH";
constexpr const char* kKey = "B3NCHK3Y";
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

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

// One timed run: the reader first, then the senders, each ready before the
// clock starts; the time until the reader has everything, or -1. The
// reader's "from" lines must show every sender's messages, all, in order.
double timedRun(Child& reader, std::vector<std::unique_ptr<Child>>& senders, int count, bool checked,
                std::string* report) {
  for (auto& s : senders) {
    if (s->line() != "ready") return -1;
  }
  const double start = nowMs();
  for (auto& s : senders) s->go();
  const std::string done = reader.line();
  const double elapsed = nowMs() - start;
  std::string lost;
  if (checked) {
    for (int i = 0; i < count; ++i) {
      const std::string from = reader.line();
      if (from != "from " + std::to_string(i) + " " + std::to_string(kEach) + " 1") lost += " [" + from + "]";
    }
  }
  *report = done + lost;
  for (auto& s : senders) s->reap();
  reader.reap();
  return done.rfind("done", 0) == 0 && lost.empty() ? elapsed : -1;
}

// kind "bare" for datagrams, "bare-seq" for sequenced-packet connections.
double bareRound(const std::string& kind, const std::string& folder, int count, size_t size, std::string* report) {
  const std::string path = folder + "/" + kind + ".sock";
  Child reader({VORTELTALK_LOAD_PEER, kind + "-receive", path, std::to_string(count * kEach)});
  if (reader.line() != "ready") return -1;
  std::vector<std::unique_ptr<Child>> senders;
  for (int i = 0; i < count; ++i) {
    senders.push_back(std::make_unique<Child>(std::vector<std::string>{VORTELTALK_LOAD_PEER, kind + "-send", path,
                                                                       std::to_string(kEach), std::to_string(size)}));
  }
  return timedRun(reader, senders, count, false, report);
}

double ourRound(int count, std::string* report) {
  Child reader({VORTELTALK_LOAD_PEER, "receive", kUser, kKey, "tqlreader-1.0", std::to_string(count),
                std::to_string(kEach), "0"});
  // The reader first, so that no sender finds it missing.
  if (reader.line() != "ready") return -1;
  std::vector<std::unique_ptr<Child>> senders;
  for (int i = 0; i < count; ++i) {
    senders.push_back(std::make_unique<Child>(std::vector<std::string>{
        VORTELTALK_LOAD_PEER, "send", kUser, kKey, "tqlsender_" + std::to_string(i + 1) + "-1.0", "tqlreader-1.0",
        std::to_string(kEach), std::to_string(i), std::to_string(kBody), "1"}));
  }
  return timedRun(reader, senders, count, true, report);
}

// The private bus of the D-Bus side; its address, empty when there is none
// (the reason on the error output).
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& folder) {
#ifndef VORTELTALK_DBUS_LOAD_PEER
    (void)folder;
    why_ = "the bench build found no libsystemd (sd-bus); install libsystemd-dev";
#else
    if (access(kDaemon, X_OK) != 0) {
      why_ = std::string("no ") + kDaemon + "; install dbus-daemon";
      return;
    }
    const std::string config = folder + "/load-bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << folder
                          << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{kDaemon, "--config-file=" + config, "--nofork", "--syslog-only", "--print-address"});
    address_ = daemon_->line();
    if (address_.empty()) why_ = "the private dbus-daemon did not start";
#endif
  }
  const std::string& address() const { return address_; }
  const std::string& why() const { return why_; }

 private:
  std::unique_ptr<Child> daemon_;
  std::string address_;
  std::string why_;
};

double dbusRound(const PrivateBus& bus, int count, std::string* report) {
#ifdef VORTELTALK_DBUS_LOAD_PEER
  Child reader({VORTELTALK_DBUS_LOAD_PEER, "receive", bus.address(), std::to_string(count), std::to_string(kEach)});
  if (reader.line() != "ready") return -1;
  std::vector<std::unique_ptr<Child>> senders;
  for (int i = 0; i < count; ++i) {
    senders.push_back(std::make_unique<Child>(std::vector<std::string>{VORTELTALK_DBUS_LOAD_PEER, "send", bus.address(),
                                                                       std::to_string(i), std::to_string(kEach),
                                                                       std::to_string(kBody)}));
  }
  return timedRun(reader, senders, count, true, report);
#else
  (void)bus;
  (void)count;
  (void)report;
  return -1;
#endif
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

double rate(int count, const std::vector<double>& times) {
  return times.empty() ? 0 : count * kEach / (benchsupport::median(times) / 1000.0);
}

void row(const std::string& path, double ours, const char* theirName, double theirs, const char* goal) {
  char o[32];
  char t[32];
  char r[32];
  std::snprintf(o, sizeof o, "%.0f msg/s", ours);
  if (theirs > 0) std::snprintf(t, sizeof t, "%.0f msg/s", theirs);
  else std::snprintf(t, sizeof t, "n/a");
  if (ours > 0 && theirs > 0) std::snprintf(r, sizeof r, "%.2fx", ours / theirs);
  else std::snprintf(r, sizeof r, "-");
  std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", path.c_str(), ours > 0 ? o : "failed", theirName, t, r, goal);
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  const bool summary = argc > 1 && std::strcmp(argv[1], "--summary") == 0;
  if (summary) ++first;
  const int rounds = argc > first ? std::max(1, std::atoi(argv[first])) : 3;
  std::vector<int> counts;
  for (int i = first + 1; i < argc; ++i) counts.push_back(std::max(1, std::atoi(argv[i])));
  if (counts.empty()) counts = {1, 2, 4, 8, 16};

  char pattern[] = "/tmp/vorteltalk-load-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  const size_t size = wireSize();
  std::fprintf(stderr, "%d to %d senders x %d messages, %d-byte body (%zu bytes on the wire), %d rounds\n",
               counts.front(), counts.back(), kEach, kBody, size, rounds);
  int failures = 0;
  {
    const PrivateBus bus(folder);
    if (bus.address().empty()) std::fprintf(stderr, "sd-bus side skipped: %s\n", bus.why().c_str());
    for (const int count : counts) {
      std::vector<double> bare;
      std::vector<double> bareSeq;
      std::vector<double> ours;
      std::vector<double> dbus;
      for (int r = 0; r < rounds; ++r) {
        std::string bareReport;
        std::string bareSeqReport;
        std::string ourReport;
        std::string dbusReport = "skipped";
        const double b = bareRound("bare", folder, count, size, &bareReport);
        const double q = bareRound("bare-seq", folder, count, size, &bareSeqReport);
        const double o = ourRound(count, &ourReport);
        const double d = bus.address().empty() ? -1 : dbusRound(bus, count, &dbusReport);
        std::fprintf(stderr,
                     "%d senders, round %d: bare datagrams %.0f ms, bare connections %.0f ms, messaging %.0f ms (%s), "
                     "sd-bus %.0f ms (%s)\n",
                     count, r + 1, b, q, o, ourReport.c_str(), d, dbusReport.c_str());
        if (b > 0) bare.push_back(b);
        if (q > 0) bareSeq.push_back(q);
        if (o > 0) ours.push_back(o);
        else ++failures;
        if (d > 0) dbus.push_back(d);
      }
      const double ourRate = rate(count, ours);
      const double bareRate = rate(count, bare);
      const double bareSeqRate = rate(count, bareSeq);
      const double dbusRate = rate(count, dbus);
      const std::string path =
          std::to_string(count) + (count == 1 ? " sender" : " senders") + " x 10,000 messages to one endpoint";
      if (summary) {
        row(path, ourRate, "bare datagrams", bareRate, ">= 0.25x (rate)");
        row(path, ourRate, "bare seqpacket connections", bareSeqRate, "-");
        row(path, ourRate, "sd-bus via dbus-daemon", dbusRate, ">= 1.0x (rate)");
      } else {
        std::printf(
            "median, %d senders: bare datagrams %.0f msg/s, bare seqpacket connections %.0f msg/s, "
            "messaging %.0f msg/s, sd-bus %.0f msg/s; ratio %.3fx, %.3fx, %.3fx\n",
            count, bareRate, bareSeqRate, ourRate, dbusRate, bareRate > 0 ? ourRate / bareRate : 0,
            bareSeqRate > 0 ? ourRate / bareSeqRate : 0, dbusRate > 0 ? ourRate / dbusRate : 0);
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return failures == 0 ? 0 : 1;
}
