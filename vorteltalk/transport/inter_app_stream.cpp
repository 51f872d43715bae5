#include "vorteltalk/transport/inter_app_stream.h"

#include <mutex>
#include <string>

#include "platform/mailslot.h"
#include "platform/never_destroyed.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/specifier/specifier_services.h"
#include "vorteltalk/system/ids.h"

namespace QvObjects {

BaseInterAppStream::BaseInterAppStream(const char* name) : name_(name != nullptr ? name : ""), prefix_(getUserId()) {}

BaseInterAppStream::~BaseInterAppStream() {
  while (received_.count() > 0) delete received_.removeAt(received_.count() - 1);
}

bool BaseInterAppStream::isEmpty() const {
  ObjectLock lock(this);
  return received_.count() == 0;
}

QoString BaseInterAppStream::takeText() {
  ObjectLock lock(this);
  QoString* first = received_.removeAt(0);
  if (first == nullptr) return QoString();
  QoString text(*first);
  delete first;
  return text;
}

bool BaseInterAppStream::isNameFree(const char* name) {
  if (name == nullptr || *name == '\0') return true;
  return platform::mailslot::isNameFree(prefix_.c_str(), name);
}

QoString BaseInterAppStream::getName() const {
  ObjectLock lock(this);
  return name_;
}

QoString BaseInterAppStream::getPrefix() const { return prefix_; }

int BaseInterAppStream::pendingCount() const {
  ObjectLock lock(this);
  return received_.count();
}

void BaseInterAppStream::appendReceived(const char* data, int size) {
  ObjectLock lock(this);
  received_.push(new QoString(data, size));
}

WinInterAppStream::WinInterAppStream(const char* name)
    : BaseInterAppStream(name), reader_(new platform::mailslot::Reader) {
  const QoString user = getPrefix();
  const QoString own = getName();
  // An empty user id is a namespace too (a folder of its own).
  if (!own.isEmpty()) reader_->open(user.c_str(), own.c_str());
}

WinInterAppStream::~WinInterAppStream() {
  {
    std::lock_guard<std::mutex> writing(writeMutex_);
    delete writer_;
    writer_ = nullptr;
  }
  ObjectLock lock(this);
  delete reader_;
}

bool WinInterAppStream::isOpen() const {
  ObjectLock lock(this);
  return reader_->isOpen();
}

bool WinInterAppStream::write(const char* target, const QoString& text) { return writeWaiting(target, text, 0); }

bool WinInterAppStream::writeWaiting(const char* target, const QoString& text, int waitMs) {
  if (target == nullptr || *target == '\0') return false;
  const QoString user = getPrefix();
  std::lock_guard<std::mutex> writing(writeMutex_);
  // Made at the first write: the user folder is checked once, and again only
  // after a write that failed.
  if (writer_ == nullptr) writer_ = new platform::mailslot::Writer(user.c_str());
  return writer_->write(target, text.c_str(), static_cast<size_t>(text.length()), waitMs);
}

bool WinInterAppStream::readMessage() {
  std::lock_guard<std::mutex> reading(readMutex_);
  ObjectLock lock(this);
  if (!reader_->isOpen()) return false;
  std::string datagram;
  if (!reader_->receive(datagram)) return false;
  appendReceived(datagram.data(), static_cast<int>(datagram.size()));
  return true;
}

bool WinInterAppStream::readMessageWaiting(int ms) {
  {
    ObjectLock lock(this);
    if (!reader_->isOpen()) return false;
  }
  // Waits in the receive itself, not under the object's lock.
  std::lock_guard<std::mutex> reading(readMutex_);
  std::string datagram;
  if (!reader_->receive(datagram, ms)) return false;
  appendReceived(datagram.data(), static_cast<int>(datagram.size()));
  return true;
}

bool WinInterAppStream::hasMessage() {
  ObjectLock lock(this);
  return reader_->hasMessage();
}

int WinInterAppStream::descriptor() const {
  ObjectLock lock(this);
  return reader_->isOpen() ? static_cast<int>(reader_->descriptor().native()) : -1;
}

bool WinInterAppStream::waitForMessage(int ms) {
  // Not under the lock: waiting must not hold up other users of the stream.
  {
    ObjectLock lock(this);
    if (!reader_->isOpen()) return false;
  }
  return reader_->waitForMessage(ms);
}

InterAppStream::~InterAppStream() = default;

namespace {

std::recursive_mutex& processStreamMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static platform::NeverDestroyed<std::recursive_mutex> mutex;
  return *mutex;
}

// Held by a probe for its whole exchange, so that two probes never read each
// other's answers; taken before the stream's lock.
std::mutex& probeMutex() {
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

InterAppStream* processStream = nullptr;

}  // namespace

namespace VortelTalkUtils {

InterAppStream* openInterAppStream(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  auto* stream = new InterAppStream(name);
  if (stream->isOpen()) return stream;
  delete stream;
  Specifier specifier(name, false);
  if (specifier.isEmpty() || !specifier.getInstance().isEmpty()) return nullptr;
  for (uint32_t instance = 1; instance <= 8; ++instance) {
    QoString number;
    number.appendNumber(instance);
    Specifier candidate(specifier);
    candidate.setInstance(number.c_str());
    stream = new InterAppStream(candidate.c_str());
    if (stream->isOpen()) return stream;
    delete stream;
  }
  return nullptr;
}

}  // namespace VortelTalkUtils

InterAppStream* getProcessStream() {
  std::lock_guard<std::recursive_mutex> guard(processStreamMutex());
  if (processStream == nullptr) processStream = VortelTalkUtils::openInterAppStream("interappstream-1.0");
  return processStream;
}

// A probe uses the stream between the two locks' scopes, so the stream is
// replaced only while no probe runs.
bool openPingStream(const char* ownSpecifier) {
  std::lock_guard<std::mutex> probes(probeMutex());
  std::lock_guard<std::recursive_mutex> guard(processStreamMutex());
  delete processStream;
  processStream = nullptr;
  Specifier name(ownSpecifier, false);
  if (name.isEmpty()) return false;
  name.setGroup("ping");
  processStream = VortelTalkUtils::openInterAppStream(name.c_str());
  return processStream != nullptr;
}

void deleteProcessStream() {
  std::lock_guard<std::mutex> probes(probeMutex());
  std::lock_guard<std::recursive_mutex> guard(processStreamMutex());
  delete processStream;
  processStream = nullptr;
}

void lockProcessStream() { processStreamMutex().lock(); }
void unlockProcessStream() { processStreamMutex().unlock(); }
void lockProbes() { probeMutex().lock(); }
void unlockProbes() { probeMutex().unlock(); }

namespace {

// Writes a probe through the process-wide stream (Specifier::probe has
// already answered the empty and the own target).
bool writeProbe(const char* ownName, const char* target, const char* kind, uint32_t serial) {
  lockProcessStream();
  InterAppStream* stream = getProcessStream();
  bool written = false;
  if (stream != nullptr && !stream->isNameFree(target)) {
    Message message;
    message.target = target;
    message.type = kind;
    message.serialNumber = serial;
    QoString sender(ownName);
    sender.append('#').append(kind);
    for (int i = 0; i < 10 && !stream->isNameFree(sender.c_str()); ++i) {
      sender = ownName;
      sender.append('_').appendNumber(makeRandomNumber()).append('#').append(kind);
    }
    message.sender = sender;
    QoString text;
    if (stream->isOpen() && message.toString(text)) {
      written = stream->write(target, text);
      // A reader whose queue is full is busy, not gone: while it owns its
      // name the target runs, whether or not the probe fitted in.
      if (!written) written = !stream->isNameFree(target);
    }
  }
  unlockProcessStream();
  return written;
}

}  // namespace

void installTransportHooks() { specifierServices().probe = &writeProbe; }

}  // namespace QvObjects
