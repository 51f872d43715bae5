// The processes of the messaging load tests and benchmark.
//   receive <user> <key> <specifier> <senders> <each> <stall at>
//       opens the endpoint with the background thread running and pumps until
//       senders x each messages were handled; when the count reaches
//       <stall at> (0: never) the handler holds the pump for 2 s. Prints
//       "ready", then "done <handled>" and "from <sender> <count> <in order>"
//       for every sender.
//   send <user> <key> <specifier> <target> <count> <index> <body size> <wait>
//       sends count messages "<index>:<n>" (padded to the body size) with
//       launching allowed, then drains its outgoing queue. With wait 1 it
//       reads a line from its input before it starts. Prints "ready", then
//       "sent <written at once> <queued>".
//   bare-receive <path> <total>      a bound datagram socket; "ready", "done"
//   bare-send <path> <count> <size>  blocking sends after a line of input
//   bare-seq-receive <path> <total>  a listening sequenced-packet socket that
//                                    takes one packet from each connection in
//                                    turn; "ready", "done"
//   bare-seq-send <path> <count> <size>  connects, then blocking sends after
//                                    a line of input
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;

constexpr double kLimitMs = 300000;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void waitForGo() {
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) std::exit(3);
}

struct Tally {
  long count = 0;
  long next = 0;
  bool inOrder = true;
};

class CountingHandler : public VortelTalk::MsgHandler {
 public:
  CountingHandler(int senders, long stallAt) : tallies_(static_cast<size_t>(senders)), stallAt_(stallAt) {}
  int handle(int, VortelTalk::Message* m, QoString*) override {
    const char* body = m->body.c_str();
    char* end = nullptr;
    const long index = std::strtol(body, &end, 10);
    if (end == body || *end != ':' || index < 0 || index >= static_cast<long>(tallies_.size())) {
      ++strays_;
      return 0;
    }
    const long n = std::strtol(end + 1, nullptr, 10);
    Tally& t = tallies_[static_cast<size_t>(index)];
    if (n != t.next) t.inOrder = false;
    t.next = n + 1;
    ++t.count;
    ++handled_;
    if (handled_ == stallAt_) QvObjects::sleepMs(2000);
    return 0;
  }

  long handled() const { return handled_; }
  long strays() const { return strays_; }
  const std::vector<Tally>& tallies() const { return tallies_; }

 private:
  std::vector<Tally> tallies_;
  long stallAt_;
  long handled_ = 0;
  long strays_ = 0;
};

int receive(char** argv) {
  const int senders = std::atoi(argv[5]);
  const long total = senders * std::atol(argv[6]);
  auto* handler = new CountingHandler(senders, std::atol(argv[7]));
  handler->retain();
  auto* endpoint = new VortelTalk(argv[4], handler, true);
  if (std::strcmp(endpoint->getSpecifier().c_str(), argv[4]) != 0) {
    say("busy");
    return 1;
  }
  say("ready");
  const double limit = QvObjects::getMonotonicMs() + kLimitMs;
  while (handler->handled() < total && QvObjects::getMonotonicMs() < limit) {
    // Idle only briefly: a loaded reader's queue refills within microseconds.
    if (!VortelTalk::pump(3)) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  say("done " + std::to_string(handler->handled()) + " strays " + std::to_string(handler->strays()));
  for (size_t i = 0; i < handler->tallies().size(); ++i) {
    const Tally& t = handler->tallies()[i];
    say("from " + std::to_string(i) + " " + std::to_string(t.count) + " " + (t.inOrder ? "1" : "0"));
  }
  delete endpoint;
  handler->release();
  return 0;
}

int send(char** argv) {
  const char* target = argv[5];
  const long count = std::atol(argv[6]);
  const std::string index = argv[7];
  const size_t bodySize = static_cast<size_t>(std::atol(argv[8]));
  auto* endpoint = new VortelTalk(argv[4], nullptr, true);
  say("ready");
  if (std::strcmp(argv[9], "1") == 0) waitForGo();
  long atOnce = 0;
  for (long n = 0; n < count; ++n) {
    std::string body = index + ":" + std::to_string(n) + ":";
    if (body.size() < bodySize) body.append(bodySize - body.size(), 'x');
    VortelTalk::Message m;
    m.target = target;
    m.body = body.c_str();
    if (endpoint->send(&m, true, 0, nullptr)) ++atOnce;
  }
  const double limit = QvObjects::getMonotonicMs() + kLimitMs;
  while (endpoint->hasOutgoing() && QvObjects::getMonotonicMs() < limit) {
    VortelTalk::pump(3);
    QvObjects::sleepMs(5);
  }
  say("sent " + std::to_string(atOnce) + " " + std::to_string(count - atOnce));
  const bool drained = !endpoint->hasOutgoing();
  delete endpoint;
  return drained ? 0 : 1;
}

bool addressOf(const char* path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path);
  return true;
}

int bareReceive(char** argv) {
  const long total = std::atol(argv[3]);
  sockaddr_un address;
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  if (fd < 0 || !addressOf(argv[2], address) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    say("busy");
    return 1;
  }
  say("ready");
  std::vector<char> buffer(1 << 18);
  for (long got = 0; got < total;) {
    if (recv(fd, buffer.data(), buffer.size(), 0) >= 0) ++got;
  }
  say("done " + std::to_string(total));
  close(fd);
  unlink(argv[2]);
  return 0;
}

// type SOCK_DGRAM: sends to a bound socket; SOCK_SEQPACKET: through a
// connection to a listening one.
int bareSend(char** argv, int type) {
  const long count = std::atol(argv[3]);
  const std::string data(static_cast<size_t>(std::atol(argv[4])), 'b');
  sockaddr_un address;
  const int fd = socket(AF_UNIX, type, 0);
  if (fd < 0 || !addressOf(argv[2], address) ||
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    say("busy");
    return 1;
  }
  say("ready");
  waitForGo();
  for (long n = 0; n < count;) {
    if (::send(fd, data.data(), data.size(), 0) == static_cast<ssize_t>(data.size())) ++n;
  }
  say("sent " + std::to_string(count) + " 0");
  close(fd);
  return 0;
}

int bareSeqReceive(char** argv) {
  const long total = std::atol(argv[3]);
  sockaddr_un address;
  const int listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK, 0);
  if (listener < 0 || !addressOf(argv[2], address) ||
      bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(listener, 128) != 0) {
    say("busy");
    return 1;
  }
  say("ready");
  std::vector<pollfd> fds = {{listener, POLLIN, 0}};
  std::vector<char> buffer(1 << 18);
  for (long got = 0; got < total;) {
    if (poll(fds.data(), fds.size(), -1) <= 0) continue;
    for (size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n > 0) {
        ++got;
      } else if (n == 0) {
        close(fds[i].fd);
        fds[i].fd = -1;  // its sender is done
      }
    }
    if ((fds[0].revents & POLLIN) != 0) {
      for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) fds.push_back({fd, POLLIN, 0});
    }
  }
  say("done " + std::to_string(total));
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  unlink(argv[2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "bare-receive" && argc == 4) return bareReceive(argv);
  if (mode == "bare-send" && argc == 5) return bareSend(argv, SOCK_DGRAM);
  if (mode == "bare-seq-receive" && argc == 4) return bareSeqReceive(argv);
  if (mode == "bare-seq-send" && argc == 5) return bareSend(argv, SOCK_SEQPACKET);
  if (argc < 4) return 2;
  QvObjects::setPlatformIds(argv[2], argv[3]);
  if (mode == "receive" && argc == 8) return receive(argv);
  if (mode == "send" && argc == 10) return send(argv);
  return 2;
}
