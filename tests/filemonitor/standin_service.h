// Runs the stand-in file-monitor service for one test and reads back what it
// recorded.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "filemonitor/zasrvprotocol.h"
#include "support/temp_world.h"

extern char** environ;

namespace testsupport {

struct RecordedRequest {
  ZAsrv::MessageHeader header;
  std::vector<uint8_t> bytes;
};

class StandInService {
 public:
  StandInService(TempWorld& world, std::vector<std::string> arguments) : record_(world.path("requests.bin")) {
    std::vector<std::string> args = {ZERIN_FILEMONITOR_STANDIN, "--record", record_};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start the stand-in service");
    }
    // Generous: the machine may be busy with other builds.
    const bool ready = waitForLine(out[0], "ready ", std::chrono::seconds(60));
    close(out[0]);
    if (!ready) {
      stop();
      throw std::runtime_error("the stand-in service did not get ready");
    }
  }

  ~StandInService() { stop(); }

  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // It should stop at once; a stuck one must not hang the test.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the stand-in service did not stop on SIGTERM";
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(10000);
    }
    pid_ = 0;
  }

  // Every request the service received so far, in order.
  std::vector<RecordedRequest> requests() const {
    std::ifstream in(record_, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<RecordedRequest> out;
    size_t at = 0;
    while (bytes.size() - at >= ZAsrv::MessageHeaderSize) {
      RecordedRequest request;
      request.header = ZAsrv::ReadMessageHeader(bytes.data() + at);
      const size_t total = ZAsrv::MessageHeaderSize + request.header.payloadLength;
      if (bytes.size() - at < total) break;
      request.bytes.assign(bytes.begin() + long(at), bytes.begin() + long(at + total));
      out.push_back(std::move(request));
      at += total;
    }
    return out;
  }

 private:
  static bool waitForLine(int fd, const std::string& prefix, std::chrono::seconds limit) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = read(fd, chunk, sizeof chunk);
      if (got <= 0) return false;
      seen.append(chunk, size_t(got));
      if (seen.find(prefix) != std::string::npos && seen.find('\n') != std::string::npos) return true;
    }
    return false;
  }

  std::string record_;
  pid_t pid_ = 0;
};

}  // namespace testsupport
