#include "bench/vorteltalk/private_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "bench/vorteltalk/bench_runtime.h"

namespace vtbench {

namespace {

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

}  // namespace

PrivateBus::PrivateBus(const std::string& tag) {
  useTemporaryRuntime();
  const std::string program = findDaemon();
  if (program.empty()) {
    failure_ = "no dbus-daemon installed (Debian: dbus-daemon)";
    return;
  }
  // In the run's private runtime folder, removed when the program ends.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string folder = std::string(runtime != nullptr ? runtime : "/tmp") + "/dbus-" + tag;
  mkdir(folder.c_str(), 0700);
  const std::string config = folder + "/bus.conf";
  if (!writeBusConfig(config, folder + "/bus")) {
    failure_ = "cannot write the bus configuration";
    return;
  }
  daemon_ = startDaemon(program, config, address_);
  if (daemon_ < 0) failure_ = "dbus-daemon did not start";
}

PrivateBus::~PrivateBus() {
  if (daemon_ <= 0) return;
  kill(daemon_, SIGTERM);
  waitpid(daemon_, nullptr, 0);
}

}  // namespace vtbench
