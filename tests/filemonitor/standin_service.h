// Runs the stand-in file-monitor service for one test and reads back what it
// recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filemonitor/zasrvprotocol.h"
#include "support/child_process.h"
#include "support/temp_world.h"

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
    if (!child_.start(args)) throw std::runtime_error("cannot start the stand-in service");
    // Generous: the machine may be busy with other builds.
    if (!waitForReady(60000)) {
      stop();
      throw std::runtime_error("the stand-in service did not get ready");
    }
  }

  ~StandInService() { stop(); }

  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  void stop() {
    if (child_.pid() <= 0) return;
    child_.terminate();
    // It should stop at once; a stuck one must not hang the test.
    const int code = child_.wait(30000);
    if (code == -1 && child_.pid() > 0) {
      ADD_FAILURE() << "the stand-in service did not stop on SIGTERM";
      child_.kill();
      child_.wait();
      return;
    }
    // A stop request ends it with 0; anything else (a sanitizer's report
    // included) is a fault of the service.
    EXPECT_EQ(code, 0) << "the stand-in service's exit code after SIGTERM";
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
  // The service says "ready <socket>" once it listens.
  bool waitForReady(int timeoutMs) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < limit) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      const std::string line = child_.readLine(static_cast<int>(left.count()));
      if (line.rfind("ready ", 0) == 0) return true;
      if (line.empty()) return false;
    }
    return false;
  }

  std::string record_;
  ChildProcess child_;
};

}  // namespace testsupport
