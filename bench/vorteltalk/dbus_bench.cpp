#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if ZERIN_HAVE_SDBUS
#include <systemd/sd-bus.h>
#endif

#include "bench/vorteltalk/bench_runtime.h"
#include "bench/vorteltalk/round_trips.h"

namespace vtbench {

#if ZERIN_HAVE_SDBUS

namespace {

constexpr const char* kService = "org.zerin.BenchAnswer";
constexpr const char* kObject = "/org/zerin/BenchAnswer";
constexpr const char* kInterface = "org.zerin.BenchAnswer";

// The bus address the answering process connects to; set before it forks.
std::string busAddress;

// The dbus-daemon program on PATH; empty when there is none.
std::string findDaemon() {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string candidate = folders.substr(start, end - start) + "/dbus-daemon";
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// A session bus for this process alone: it listens on a socket in folder,
// lets its own user in, and lets everyone own every name, call
// everything and receive every reply.
bool writeBusConfig(const std::string& file, const std::string& socket) {
  std::ofstream out(file);
  out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path="
      << socket
      << "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\"/>\n"
         "    <allow receive_sender=\"*\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
  return static_cast<bool>(out.flush());
}

// Starts the daemon with the config; its id, with the address it printed in
// address. -1 when it did not start or printed nothing within five seconds.
pid_t startDaemon(const std::string& program, const std::string& config, std::string& address) {
  int printed[2];
  if (pipe(printed) != 0) return -1;
  const std::string configArgument = "--config-file=" + config;
  const std::string printArgument = "--print-address=" + std::to_string(printed[1]);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(configArgument.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>(printArgument.c_str()), nullptr};
  const pid_t daemon = fork();
  if (daemon == 0) {
    close(printed[0]);
    // It says on its error output that it cannot raise its descriptor limit.
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 2);
    // Ends with this program, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execv(program.c_str(), argv);
    _exit(127);
  }
  close(printed[1]);
  if (daemon < 0) {
    close(printed[0]);
    return -1;
  }
  char buffer[512];
  size_t used = 0;
  pollfd waiting{printed[0], POLLIN, 0};
  while (used < sizeof buffer && std::memchr(buffer, '\n', used) == nullptr && poll(&waiting, 1, 5000) > 0) {
    const ssize_t n = read(printed[0], buffer + used, sizeof buffer - used);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  close(printed[0]);
  const char* newline = static_cast<const char*>(std::memchr(buffer, '\n', used));
  if (newline == nullptr) {
    stopChild(daemon);
    return -1;
  }
  address.assign(buffer, static_cast<size_t>(newline - buffer));
  return daemon;
}

// A connection to the private bus; null when it cannot be made.
sd_bus* connect(const std::string& address) {
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
    sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

int echo(sd_bus_message* call, void*, sd_bus_error*) {
  const char* text = nullptr;
  const int read = sd_bus_message_read(call, "s", &text);
  if (read < 0) return read;
  return sd_bus_reply_method_return(call, "s", text);
}

const sd_bus_vtable kAnswerTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "s", "s", echo, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The answering process: owns the service name and answers Echo with its
// argument, waiting for the bus between calls.
[[noreturn]] void runAnsweringService(int readyFd) {
  sd_bus* bus = connect(busAddress);
  const bool ok = bus != nullptr &&
                  sd_bus_add_object_vtable(bus, nullptr, kObject, kInterface, kAnswerTable, nullptr) >= 0 &&
                  sd_bus_request_name(bus, kService, 0) >= 0;
  const char ready = ok ? 'y' : 'n';
  (void)!write(readyFd, &ready, 1);
  close(readyFd);
  while (ok) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) break;
    if (processed == 0 && sd_bus_wait(bus, UINT64_MAX) < 0) break;
  }
  _exit(0);
}

}  // namespace

DBusRoundTrip::DBusRoundTrip(size_t bodySize) : body_(bodySize, 'd') {
  useTemporaryRuntime();
  const std::string program = findDaemon();
  if (program.empty()) {
    failure_ = "no dbus-daemon installed (Debian: dbus-daemon)";
    return;
  }
  // In the run's private runtime folder, removed when the program ends.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = std::string(runtime != nullptr ? runtime : "/tmp") + "/dbus-" + std::to_string(getpid()) +
                             "-" + std::to_string(bodySize);
  mkdir(folder.c_str(), 0700);
  const std::string config = folder + "/bus.conf";
  if (!writeBusConfig(config, folder + "/bus")) {
    failure_ = "cannot write the bus configuration";
    return;
  }
  daemon_ = startDaemon(program, config, busAddress);
  if (daemon_ < 0) {
    failure_ = "dbus-daemon did not start";
    return;
  }
  char answer = 'n';
  child_ = forkReady(&runAnsweringService, answer);
  if (child_ < 0 || answer != 'y') {
    failure_ = "the answering process could not take its name on the bus";
    return;
  }
  bus_ = connect(busAddress);
  if (bus_ == nullptr) failure_ = "cannot connect to the private dbus-daemon";
}

DBusRoundTrip::~DBusRoundTrip() {
  if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
  stopChild(child_);
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    waitpid(daemon_, nullptr, 0);
  }
}

long DBusRoundTrip::once() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  long length = 0;
  if (sd_bus_call_method(bus_, kService, kObject, kInterface, "Echo", &error, &reply, "s", body_.c_str()) >= 0) {
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) >= 0) length = static_cast<long>(std::strlen(text));
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return length;
}

#else

DBusRoundTrip::DBusRoundTrip(size_t bodySize) : body_(bodySize, 'd') {
  failure_ = "built without sd-bus (Debian: libsystemd-dev)";
}
DBusRoundTrip::~DBusRoundTrip() = default;
long DBusRoundTrip::once() { return 0; }

#endif

namespace {

// The same body as a D-Bus method call through a private dbus-daemon and
// its reply back.
void BM_DBusRoundTrip(benchmark::State& state) { timeRoundTrips<DBusRoundTrip>(state); }
BENCHMARK(BM_DBusRoundTrip)->Arg(64)->Arg(4096)->Arg(61440)->UseRealTime();

}  // namespace

}  // namespace vtbench
