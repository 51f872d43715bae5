// The other process of the mailslot tests.
//   mailslot_peer read <user> <name> <count> <timeout ms>   prints "msg <length> <hash>" per datagram
//   mailslot_peer hold <user> <name>                         keeps the name until killed
//   mailslot_peer write <user> <name> <size> <count>         prints "ok" or "fail <errno>" per write
//   mailslot_peer writer <user> <name> <wait ms> <gate file>  through one Writer: writes "first", and
//                                                            "second" once the gate file exists; prints
//                                                            "ok" or "fail <errno>" for each
//   mailslot_peer foreign <user> <name> <uid>                sends "foreign" as another user (needs root)
// Opening prints "open" or "taken" first.
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/mailslot.h"

namespace {

uint64_t hashOf(const std::string& data) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : data) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

std::string pattern(size_t size, int seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return data;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string mode = argv[1];
  const std::string user = argv[2];
  const std::string name = argv[3];
  if (mode == "read" && argc == 6) {
    platform::mailslot::Reader reader;
    if (!reader.open(user, name)) {
      say("taken");
      return 1;
    }
    say("open");
    const int count = std::atoi(argv[4]);
    const int timeout = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      std::string data;
      while (!reader.receive(data)) {
        if (!reader.waitForMessage(timeout)) {
          say("timeout");
          return 1;
        }
      }
      char line[128];
      std::snprintf(line, sizeof line, "msg %zu %016llx", data.size(), static_cast<unsigned long long>(hashOf(data)));
      say(line);
    }
    return 0;
  }
  if (mode == "hold") {
    platform::mailslot::Reader reader;
    if (!reader.open(user, name)) {
      say("taken");
      return 1;
    }
    say("open");
    for (;;) pause();
  }
  if (mode == "write" && argc == 6) {
    const size_t size = static_cast<size_t>(std::atol(argv[4]));
    const int count = std::atoi(argv[5]);
    for (int i = 0; i < count; ++i) {
      const std::string data = pattern(size, i);
      if (platform::mailslot::write(user, name, data.data(), data.size())) say("ok");
      else say("fail " + std::to_string(errno));
    }
    return 0;
  }
  if (mode == "writer" && argc == 6) {
    const int waitMs = std::atoi(argv[4]);
    const std::string gate = argv[5];
    platform::mailslot::Writer writer(user);
    for (const std::string message : {"first", "second"}) {
      if (message == "second") {
        for (int tries = 0; tries < 12000 && access(gate.c_str(), F_OK) != 0; ++tries) usleep(10000);
      }
      if (writer.write(name, message.data(), message.size(), waitMs)) say("ok");
      else say("fail " + std::to_string(errno));
    }
    return 0;
  }
  if (mode == "foreign" && argc == 5) {
    const std::string path = platform::mailslot::socketPath(user, name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Connected while still ourselves; the credentials go with each send.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      say("fail connect");
      return 1;
    }
    const auto uid = static_cast<uid_t>(std::atol(argv[4]));
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0) {
      say("fail setuid");
      return 1;
    }
    say(send(fd, "foreign", 7, 0) == 7 ? "sent" : "fail send");
    return 0;
  }
  return 2;
}
