#include "vorteltalk/system/ids.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/random.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/hex_text.h"

namespace QvObjects {

namespace {

constexpr int kMaxIdLength = 40;

std::mutex& idMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}

// One id: what the registry gave (cached when 1 to 40 characters) and what
// was supplied in its place. Created on first use and never destroyed, so no
// static destructor races a late reader.
struct IdSlot {
  std::string cached;
  bool supplied = false;
  std::string suppliedValue;
};

IdSlot& userIdSlot() {
  static auto* slot = new IdSlot;
  return *slot;
}

IdSlot& digestIdSlot() {
  static auto* slot = new IdSlot;
  return *slot;
}

// Serialises the creation of the per-user ids between processes: whoever
// holds it reads again before making a value, so the second of two processes
// starting together finds the first one's value.
constexpr const char* kIdStoreLockName = "registry-ids";

QoString idFromSlot(IdSlot& slot, const char* valueName) {
  std::lock_guard<std::mutex> guard(idMutex());
  if (slot.supplied) return QoString(slot.suppliedValue.c_str());
  if (!slot.cached.empty()) return QoString(slot.cached.c_str());
  const QoString id = getOrCreateRegistryId(platform::registry::Hive::CurrentUser, kIdKeyPath, valueName);
  if (id.length() >= 1 && id.length() <= kMaxIdLength) slot.cached = id.c_str();
  return id;
}

}  // namespace

bool initPlatformIds() {
  getUserId();
  getDigestId();
  return true;
}

void shutdownPlatform() {
  std::lock_guard<std::mutex> guard(idMutex());
  userIdSlot().cached.clear();
  digestIdSlot().cached.clear();
}

void setPlatformIds(const char* userId, const char* digestKey) {
  std::lock_guard<std::mutex> guard(idMutex());
  const auto supply = [](const char* value, IdSlot& slot) {
    if (value == nullptr) return;
    slot.supplied = true;
    slot.suppliedValue = value;
  };
  supply(userId, userIdSlot());
  supply(digestKey, digestIdSlot());
}

void clearSuppliedPlatformIds() {
  std::lock_guard<std::mutex> guard(idMutex());
  for (IdSlot* slot : {&userIdSlot(), &digestIdSlot()}) {
    slot->supplied = false;
    slot->suppliedValue.clear();
  }
}

QoString getUserId() { return idFromSlot(userIdSlot(), kUserIdValue); }

QoString getDigestId() { return idFromSlot(digestIdSlot(), kDigestIdValue); }

QoString getOrCreateRegistryId(platform::registry::Hive root, const char* keyPath, const char* valueName) {
  namespace reg = platform::registry;
  if (keyPath == nullptr || valueName == nullptr) return QoString();
  const platform::InstanceLock storeLock(kIdStoreLockName, platform::InstanceLock::Wait::Yes);
  reg::Key key;
  if (reg::createKey(root, std::string_view(keyPath), reg::KEY_READ | reg::KEY_WRITE, &key) != reg::ERROR_SUCCESS) {
    return QoString();
  }
  reg::Value value;
  const reg::Result read = key.read(std::string_view(valueName), &value);
  if (read == reg::ERROR_SUCCESS) {
    const std::u16string text = reg::textOf(value.data);
    return QoString(text.c_str(), static_cast<int>(text.size()));
  }
  if (read != reg::ERROR_FILE_NOT_FOUND) return QoString();
  const QoString made = makeRandomId();
  if (made.isEmpty()) return QoString();
  const std::vector<uint8_t> bytes = reg::stringBytes(reg::utf16FromUtf8(made.c_str()));
  if (key.set(std::string_view(valueName), reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())) !=
      reg::ERROR_SUCCESS) {
    return QoString();
  }
  return made;
}

QoString makeRandomId() {
  unsigned char bytes[16];
  QoString id;
  if (!platform::random::fill(bytes, sizeof bytes)) return id;
  appendHexBytes(id, bytes, sizeof bytes);
  return id;
}

uint32_t makeRandomNumber() {
  uint32_t value = 0;
  if (!platform::random::fill(&value, sizeof value)) value = static_cast<uint32_t>(getMonotonicMs());
  return value & 0x7FFFFFFFu;
}

void appendSenderId(QoString& out) {
  out.append("localhost:win", 13).appendNumber(static_cast<uint32_t>(platform::process::currentId()));
}

QoString getSenderId() {
  QoString id;
  appendSenderId(id);
  return id;
}

}  // namespace QvObjects
