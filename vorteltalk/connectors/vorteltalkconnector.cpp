/*
 * Keeps one process-wide connector pointer and a terminated flag behind a mutex, plus an atomic
 * factory pointer. initConnector uses the factory to build a default when the slot is empty. Once
 * termConnector has run, setConnector deletes any connector it is offered until resetConnectorSlot
 * clears the flag. A replaced or refused connector is deleted only after the lock is released.
 */
#include "vorteltalk/connectors/vorteltalkconnector.h"

#include <atomic>
#include <mutex>

namespace QvObjects {
namespace {

std::mutex& slotMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}

VortelTalkConnector* current = nullptr;
bool terminated = false;
std::atomic<ConnectorFactory> factory{nullptr};

}  // namespace

void VortelTalkConnector::getDiagnostics(QoString&, const char*) {}

VortelTalkConnector* getConnector() {
  std::lock_guard<std::mutex> guard(slotMutex());
  return current;
}

bool setConnector(VortelTalkConnector* connector) {
  VortelTalkConnector* old = nullptr;
  {
    std::lock_guard<std::mutex> guard(slotMutex());
    // Offering the installed connector again changes nothing.
    if (connector == current) return connector != nullptr;
    if (terminated) {
      old = connector;
      // The refused connector is deleted below, and the function returns false.
      connector = nullptr;
    } else {
      old = current;
      current = connector;
    }
  }
  // Deleting outside the lock lets a destructor call getConnector without blocking on the
  // non-recursive mutex.
  delete old;
  return connector != nullptr;
}

bool initConnector(const char* ownSpecifier) {
  ConnectorFactory make = factory.load();
  // Returns true both without a factory and when a connector is already installed.
  if (make == nullptr || getConnector() != nullptr) return true;
  VortelTalkConnector* made = make(ownSpecifier, "default");
  if (made != nullptr) setConnector(made);
  return true;
}

void termConnector() {
  VortelTalkConnector* old;
  {
    std::lock_guard<std::mutex> guard(slotMutex());
    old = current;
    current = nullptr;
    // Stays set until resetConnectorSlot.
    terminated = true;
  }
  delete old;
}

void resetConnectorSlot() {
  std::lock_guard<std::mutex> guard(slotMutex());
  terminated = false;
}

void setConnectorFactory(ConnectorFactory make) { factory = make; }

ConnectorFactory getConnectorFactory() { return factory.load(); }

}  // namespace QvObjects
