// A private D-Bus session bus for the peers of the messaging benchmarks: a
// dbus-daemon of its own, listening in the run's runtime folder, ended with
// this object (or with the program, however that ends).
#pragma once

#include <sys/types.h>

#include <string>

namespace vtbench {

class PrivateBus {
 public:
  // Starts the daemon; tag keeps the folders of several buses apart.
  explicit PrivateBus(const std::string& tag);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // Null when the bus runs, else why not.
  const char* failure() const { return failure_; }
  // The address clients connect to.
  const std::string& address() const { return address_; }

 private:
  pid_t daemon_ = -1;
  std::string address_;
  const char* failure_ = nullptr;
};

}  // namespace vtbench
