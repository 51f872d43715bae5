#include "vorteltalk/system/ids.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/never_destroyed.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/session_key.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/hex_text.h"

namespace QvObjects {

namespace {

constexpr int kMaxIdLength = 40;

std::mutex& idMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

// One id: what the registry gave (cached when 1 to 40 characters) and what
// was supplied in its place. Created on first use and never destroyed, so no
// static destructor races a late reader.
struct IdSlot {
  std::string cached;
  bool supplied = false;
  std::string suppliedValue;
  std::string session;  // the login session's key, once read (digest key only)
  // The user id only: the run's first request found none. The run's
  // mailslots were made without an id then, so it keeps to that (and to the
  // session key) until the library is shut down, even once the registry
  // gives the ids: a key read later would sign what goes through those
  // mailslots with a key that its peers there do not use, and their
  // messages and its own would be dropped while counted as delivered.
  bool withoutId = false;
};

IdSlot& userIdSlot() {
  static platform::NeverDestroyed<IdSlot> slot;
  return *slot;
}

IdSlot& digestIdSlot() {
  static platform::NeverDestroyed<IdSlot> slot;
  return *slot;
}

// Serialises the creation of the per-user ids between processes: whoever
// holds it reads again before making a value, so the second of two processes
// starting together finds the first one's value.
constexpr const char* kIdStoreLockName = "registry-ids";

// The key that signs messages when the registry gives none, kept in the
// user's private runtime folder: every process of the user whose registry
// is damaged, locked, full or cannot be written signs and checks with it, so
// that their messages still reach each other, and no other user can.
constexpr const char* kSessionKeyName = "message-digest.key";

QoString sessionKeyOf(IdSlot& slot) {
  if (slot.session.empty()) slot.session = platform::sessionKey(kSessionKeyName);
  return QoString(slot.session.c_str());
}

QoString idFromSlot(IdSlot& slot, const char* valueName, bool sessionKeyInstead) {
  std::lock_guard<std::mutex> guard(idMutex());
  if (slot.supplied) return QoString(slot.suppliedValue.c_str());
  if (!slot.cached.empty()) return QoString(slot.cached.c_str());
  if (slot.withoutId) return QoString();
  const IdSlot& user = userIdSlot();
  if (sessionKeyInstead && user.withoutId && !user.supplied) return sessionKeyOf(slot);
  const QoString id = getOrCreateRegistryId(platform::registry::Hive::CurrentUser, kIdKeyPath, valueName);
  if (id.length() >= 1 && id.length() <= kMaxIdLength) slot.cached = id.c_str();
  if (id.isEmpty() && &slot == &userIdSlot()) slot.withoutId = true;
  if (!id.isEmpty() || !sessionKeyInstead) return id;
  return sessionKeyOf(slot);
}

}  // namespace

bool initPlatformIds() {
  getUserId();
  getDigestId();
  return true;
}

void shutdownPlatform() {
  std::lock_guard<std::mutex> guard(idMutex());
  userIdSlot().withoutId = false;
  userIdSlot().cached.clear();
  digestIdSlot().cached.clear();
  digestIdSlot().session.clear();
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

QoString getUserId() { return idFromSlot(userIdSlot(), kUserIdValue, false); }

QoString getDigestId() { return idFromSlot(digestIdSlot(), kDigestIdValue, true); }

QoString getOrCreateRegistryId(platform::registry::Hive root, const char* keyPath, const char* valueName) {
  namespace reg = platform::registry;
  if (keyPath == nullptr || valueName == nullptr) return QoString();
  const auto textOf = [](const reg::Value& value) {
    const std::u16string text = reg::textOf(value.data);
    return QoString(text.c_str(), static_cast<int>(text.size()));
  };
  reg::Value value;
  reg::Key key;
  // An id that is there is only read: a hive that cannot be written (a
  // read-only or full disk) still gives it.
  reg::Result read = reg::openKey(root, std::string_view(keyPath), reg::KEY_READ, &key);
  if (read == reg::ERROR_SUCCESS) read = key.read(std::string_view(valueName), &value);
  if (read == reg::ERROR_SUCCESS) return textOf(value);
  // A hive that is damaged, locked or refused gives nothing to add to.
  if (read != reg::ERROR_FILE_NOT_FOUND) return QoString();
  key.close();
  const platform::InstanceLock storeLock(kIdStoreLockName, platform::InstanceLock::Wait::Yes);
  if (reg::createKey(root, std::string_view(keyPath), reg::KEY_READ | reg::KEY_WRITE, &key) != reg::ERROR_SUCCESS) {
    return QoString();
  }
  read = key.read(std::string_view(valueName), &value);
  if (read == reg::ERROR_SUCCESS) return textOf(value);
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
