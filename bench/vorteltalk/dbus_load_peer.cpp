// The D-Bus side of the messaging load benchmark: one-way method calls
// through a private dbus-daemon with sd-bus, the peer a Linux program would
// use for the same work.
//   receive <bus address> <senders> <each>
//       takes the name org.zerin.LoadBench and counts the "Deliver" calls
//       until senders x each came. Prints "ready", then "done <handled>" and
//       "from <sender> <count> <in order>" for every sender.
//   send <bus address> <index> <count> <body size>
//       connects, prints "ready", waits for a line of input, then sends
//       count calls "<index>:<n>:" (padded to the body size) that expect no
//       reply, and flushes them. Prints "sent <count>".
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "org.zerin.LoadBench";
constexpr const char* kPath = "/org/zerin/LoadBench";
constexpr const char* kMember = "Deliver";
constexpr uint64_t kLimitUsec = 300ull * 1000 * 1000;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

sd_bus* connect(const char* address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

struct Tally {
  long count = 0;
  long next = 0;
  bool inOrder = true;
};

struct Receiver {
  std::vector<Tally> tallies;
  long handled = 0;
  long strays = 0;
};

int onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* receiver = static_cast<Receiver*>(userdata);
  if (sd_bus_message_is_method_call(m, kName, kMember) <= 0) return 0;
  const char* body = nullptr;
  if (sd_bus_message_read(m, "s", &body) < 0 || body == nullptr) {
    ++receiver->strays;
    return 1;
  }
  char* end = nullptr;
  const long index = std::strtol(body, &end, 10);
  if (end == body || *end != ':' || index < 0 || index >= static_cast<long>(receiver->tallies.size())) {
    ++receiver->strays;
    return 1;
  }
  const long n = std::strtol(end + 1, nullptr, 10);
  Tally& t = receiver->tallies[static_cast<size_t>(index)];
  if (n != t.next) t.inOrder = false;
  t.next = n + 1;
  ++t.count;
  ++receiver->handled;
  return 1;
}

int receive(char** argv) {
  sd_bus* bus = connect(argv[2]);
  if (bus == nullptr || sd_bus_request_name(bus, kName, 0) < 0) {
    say("busy");
    return 1;
  }
  Receiver receiver;
  receiver.tallies.resize(static_cast<size_t>(std::atoi(argv[3])));
  const long total = static_cast<long>(receiver.tallies.size()) * std::atol(argv[4]);
  if (sd_bus_add_filter(bus, nullptr, onMessage, &receiver) < 0) {
    say("busy");
    return 1;
  }
  say("ready");
  uint64_t waited = 0;
  while (receiver.handled < total && waited < kLimitUsec) {
    const int r = sd_bus_process(bus, nullptr);
    if (r < 0) break;
    if (r > 0) continue;
    constexpr uint64_t kWaitUsec = 100 * 1000;
    if (sd_bus_wait(bus, kWaitUsec) == 0) waited += kWaitUsec;
  }
  say("done " + std::to_string(receiver.handled) + " strays " + std::to_string(receiver.strays));
  for (size_t i = 0; i < receiver.tallies.size(); ++i) {
    const Tally& t = receiver.tallies[i];
    say("from " + std::to_string(i) + " " + std::to_string(t.count) + " " + (t.inOrder ? "1" : "0"));
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}

int send(char** argv) {
  sd_bus* bus = connect(argv[2]);
  if (bus == nullptr) {
    say("busy");
    return 1;
  }
  const std::string index = argv[3];
  const long count = std::atol(argv[4]);
  const size_t bodySize = static_cast<size_t>(std::atol(argv[5]));
  say("ready");
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) return 3;
  for (long n = 0; n < count; ++n) {
    std::string body = index + ":" + std::to_string(n) + ":";
    if (body.size() < bodySize) body.append(bodySize - body.size(), 'x');
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus, &m, kName, kPath, kName, kMember) < 0 ||
        sd_bus_message_append(m, "s", body.c_str()) < 0 || sd_bus_message_set_expect_reply(m, 0) < 0 ||
        sd_bus_send(bus, m, nullptr) < 0) {
      sd_bus_message_unref(m);
      say("failed at " + std::to_string(n));
      return 1;
    }
    sd_bus_message_unref(m);
  }
  const int flushed = sd_bus_flush(bus);
  say("sent " + std::to_string(count));
  sd_bus_flush_close_unref(bus);
  return flushed < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "receive" && argc == 5) return receive(argv);
  if (mode == "send" && argc == 6) return send(argv);
  return 2;
}
