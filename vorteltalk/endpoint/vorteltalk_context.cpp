/*
 * Holds the process's messaging state and switches which context is current. One context is
 * current at a time, guarded by a process mutex, while each context guards its own fields with its
 * own lock. Code that must reach an endpoint from another thread gets its state retained rather
 * than as a bare pointer, so the endpoint's owner can delete it meanwhile. Making a new context
 * current moves the old one's endpoints and serial counter into it and deletes the old one; making
 * null current deletes the old context together with its endpoints. The serial counter outlives
 * contexts through a process-wide copy, so serial numbers keep rising across switches.
 */
#include "vorteltalk/endpoint/vorteltalk_context.h"

#include <atomic>
#include <mutex>

#include "platform/never_destroyed.h"
#include "vorteltalk/endpoint/endpoint_services.h"
#include "vorteltalk/endpoint/private_data.h"
#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/clock.h"

namespace QvObjects {
namespace {

// Guards current and the clearing of startedByAnEndpoint; it is never held while a context's own
// lock is taken.
std::mutex& currentMutex() {
  // Never destroyed: the library's threads may still use it while the
  // process exits.
  static platform::NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

// Read and written only under currentMutex().
VortelTalkContext* current = nullptr;
// The next serial number to hand out; a new context starts from it.
std::atomic<uint32_t> processSerial{1};
// Read when a context is built, so switching it affects only contexts made afterwards.
std::atomic<bool> threadsEnabled{true};
// Cleared whenever no context remains current, by the destructor of the current context or by
// setCurrentContext(nullptr).
std::atomic<bool> startedByAnEndpoint{false};

using VortelTalkData::CoreRef;
using VortelTalkData::PrivateData;

}  // namespace

// The counter resumes where the last context stopped, so serials stay unique across a switch of
// contexts.
VortelTalkContext::VortelTalkContext(const char* name) : serialCounter_(processSerial.load()) {
  ObjectLock lock(this);
  if (threadsEnabled.load()) {
    thread_ = new VortelTalkThread(this, name);
    thread_->start();
  }
}

VortelTalkContext::~VortelTalkContext() {
  // The set-up code keeps a pointer to this context; it must forget it before the context goes.
  forgetSetupContext(this);
  VortelTalkThread* thread;
  {
    ObjectLock lock(this);
    // The thread is stopped without holding this lock: each of its passes calls retainCoreAt,
    // which takes this lock, so joining while holding it could wait forever.
    thread = thread_;
  }
  // A thread that does not end in time is left alive rather than freed
  // under its own feet.
  if (thread != nullptr && thread->stop()) {
    ObjectLock lock(this);
    thread_ = nullptr;
    delete thread;
  }
  {
    std::lock_guard<std::mutex> guard(currentMutex());
    // A context that was already replaced is no longer current and leaves the pointer alone.
    if (current == this) {
      current = nullptr;
      startedByAnEndpoint = false;
    }
  }
  // Endpoints are deleted outside the lock: each one's destruction sends
  // notices that may need this context.
  QoVector<VortelTalk> gone;
  {
    ObjectLock lock(this);
    while (endpoints_.count() > 0) gone.push(endpoints_.removeAt(endpoints_.count() - 1));
    main_ = nullptr;
  }
  for (int i = 0; i < gone.count(); ++i) {
    // Detaching first keeps an endpoint's destructor from removing itself from, or sending
    // through, a context that is going away.
    gone.at(i)->privateData()->detachFromContext();
    delete gone.at(i);
  }
}

VortelTalkContext* VortelTalkContext::get() {
  // A caller that arrives during set-up sees the context that set-up installs, not a missing one.
  waitForSetup();
  std::lock_guard<std::mutex> guard(currentMutex());
  return current;
}

uint32_t VortelTalkContext::nextSerialNumber() {
  ObjectLock lock(this);
  // Returns the old value and publishes the new one: with the counter at 5 this returns 5 and
  // leaves both the counter and processSerial at 6, so a context made next starts at 6.
  const uint32_t serial = serialCounter_++;
  processSerial = serialCounter_;
  return serial;
}

uint32_t VortelTalkContext::peekSerialNumber() const {
  ObjectLock lock(this);
  return serialCounter_;
}

void VortelTalkContext::addEndpoint(VortelTalk* endpoint) {
  ObjectLock lock(this);
  endpoints_.push(endpoint);
}

void VortelTalkContext::removeEndpoint(VortelTalk* endpoint) {
  ObjectLock lock(this);
  endpoints_.remove(endpoint);
}

VortelTalk* VortelTalkContext::endpointAt(int index) const {
  ObjectLock lock(this);
  return endpoints_.at(index);
}

int VortelTalkContext::endpointCount() const {
  ObjectLock lock(this);
  return endpoints_.count();
}

// Answers with the endpoint itself when it is still listed, or null, so a caller can tell a live
// endpoint from one already deleted.
VortelTalk* VortelTalkContext::hasEndpoint(const VortelTalk* endpoint) const {
  ObjectLock lock(this);
  for (int i = 0; i < endpoints_.count(); ++i) {
    if (endpoints_.at(i) == endpoint) return endpoints_.at(i);
  }
  return nullptr;
}

VortelTalk* VortelTalkContext::findEndpoint(const char* specifier) const {
  // The core stays retained during the lookup; only the bare owner pointer is returned, and it is
  // valid only while that endpoint lives.
  CoreRef core(retainCoreOf(specifier));
  return core ? core->owner() : nullptr;
}

// Callers walk indexes from 0 upward until this yields null, and release each core they get.
PrivateData* VortelTalkContext::retainCoreAt(int index) const {
  ObjectLock lock(this);
  VortelTalk* endpoint = endpoints_.at(index);
  return endpoint != nullptr ? CoreRef::retain(endpoint->privateData()) : nullptr;
}

PrivateData* VortelTalkContext::retainCoreOf(const char* specifier) const {
  if (specifier == nullptr) return nullptr;
  // Compared outside the context's lock: reading a name takes the
  // endpoint's lock, and no lock is taken under the context's.
  QoVector<PrivateData> cores;
  {
    ObjectLock lock(this);
    for (int i = 0; i < endpoints_.count(); ++i) cores.push(CoreRef::retain(endpoints_.at(i)->privateData()));
  }
  PrivateData* found = nullptr;
  for (int i = 0; i < cores.count(); ++i) {
    PrivateData* core = cores.at(i);
    // Only the first open endpoint with this exact name is kept; every other retained core is
    // released straight away, so the caller owns exactly one reference or none.
    if (found == nullptr && !core->isClosed() && core->getSpecifier() == specifier) found = core;
    else core->release();
  }
  return found;
}

PrivateData* VortelTalkContext::retainMainCore() const {
  ObjectLock lock(this);
  return main_ != nullptr ? CoreRef::retain(main_->privateData()) : nullptr;
}

VortelTalk* VortelTalkContext::getMain() const {
  ObjectLock lock(this);
  return main_;
}

void VortelTalkContext::setMain(VortelTalk* endpoint) {
  ObjectLock lock(this);
  main_ = endpoint;
}

bool VortelTalkContext::getLogging() const {
  ObjectLock lock(this);
  return logging_;
}

void VortelTalkContext::setLogging(bool on) {
  ObjectLock lock(this);
  logging_ = on;
}

VortelTalkThread* VortelTalkContext::getThread() const {
  ObjectLock lock(this);
  return thread_;
}

ConnectorRef VortelTalkContext::getConnector() const {
  ObjectLock lock(this);
  const auto current = endpointServices().connector.load();
  return current != nullptr ? current() : nullptr;
}

QoString VortelTalkContext::getName() const {
  CoreRef main(retainMainCore());
  // The name is the main endpoint's specifier without its group; without a main endpoint the
  // thread's endpoint name stands in, and without a thread the result is empty.
  if (main) return VortelTalkData::withoutGroupText(main->getSpecifier());
  VortelTalkThread* thread = getThread();
  if (thread == nullptr) return QoString();
  Specifier resolved(thread->getEndpointName().c_str(), true);
  resolved.setGroup("");
  return resolved;
}

void VortelTalkContext::merge(VortelTalkContext* other) {
  if (other == nullptr || other == this) return;
  ObjectLock lock(this);
  // The higher counter wins, so no serial already handed out by either context is handed out
  // again.
  if (other->serialCounter_ > serialCounter_) serialCounter_ = other->serialCounter_;
  for (int i = 0; i < other->endpoints_.count(); ++i) {
    VortelTalk* endpoint = other->endpoints_.at(i);
    bool present = false;
    // Endpoints already listed are not added a second time, so merging twice leaves each endpoint
    // listed once.
    for (int j = 0; j < endpoints_.count(); ++j) present = present || endpoints_.at(j) == endpoint;
    if (!present) endpoints_.push(endpoint);
  }
  // The main endpoint is taken over even when the other context has none.
  main_ = other->main_;
}

void VortelTalkContext::getDiagnostics(QoString& out, const char* path) const {
  QoString c(path != nullptr ? path : "");
  c.append("/context");
  const QoString name = getName();
  const Specifier specifier(name.c_str(), false);
  const auto line = [&](const char* suffix, const char* flagAndLabel, const QoString& value) {
    // Each line reads path;flag;label;value; where flag 1 opens a section and 0 is a plain value.
    out.append(c).append(suffix).append(';').append(flagAndLabel).append(';').append(value).append(";\n");
  };
  out.append(c).append(";1;Info;;\n");
  line("/name", "0;Name", name);
  line("/status", "0;Status", specifier.getStatus());
  const QoString group = specifier.getGroup();
  if (!group.isEmpty()) line("/group", "0;Group", group);
  line("/path", "0;Path", specifier.getAppPath(specifier.c_str()));
  line("/version", "0;Version", QoString("2.0"));
  line("/build", "0;Build", QoString("QR 3.92.198"));
  QoString next;
  next.appendNumber(peekSerialNumber());
  line("/nextsnr", "0;Next serial number", next);
  line("/logging", "0;Logging:", QoString(getLogging() ? "ON" : "OFF"));
  line("/now", "0;Now", VortelTalkUtils::timeText());
  out.append(c).append("/messages;1;Messages;;\n");
  line("/messages/version", "0;Message Version", QoString(Message::kCurrentVersion));
  line("/messages/authentication", "0;Authentication",
       QoString(VortelTalkData::MessageGlobals::verifyEnabled() ? "ON" : "OFF"));
  line("/messages/digest", "0;Digest", QoString(VortelTalkData::MessageGlobals::signEnabled() ? "ON" : "OFF"));
}

void VortelTalkContext::setBackgroundThreadsEnabled(bool on) { threadsEnabled = on; }
bool VortelTalkContext::startedByEndpoint() { return startedByAnEndpoint.load(); }
void VortelTalkContext::setStartedByEndpoint(bool on) { startedByAnEndpoint = on; }

bool setCurrentContext(VortelTalkContext* context) {
  VortelTalkContext* old;
  {
    std::lock_guard<std::mutex> guard(currentMutex());
    old = current;
  }
  // Making the current context current again changes nothing and deletes nothing.
  if (context == old) return true;
  if (old != nullptr && context != nullptr) {
    {
      ObjectLock lock(context);
      context->merge(old);
      // Publishing the merged counter lets a context made later continue above every serial handed
      // out so far.
      processSerial = context->serialCounter_;
    }
    // The endpoints now belong to the new context: the old one gives up its
    // list so they survive it.
    QoVector<VortelTalk> moved;
    {
      ObjectLock lock(old);
      while (old->endpoints_.count() > 0) moved.push(old->endpoints_.removeAt(0));
      old->main_ = nullptr;
    }
    for (int i = 0; i < moved.count(); ++i) {
      PrivateData* core = moved.at(i)->privateData();
      // Only cores that point at the old context lose their pointer; a core already bound
      // elsewhere keeps its own.
      if (core->contextField() == old) core->setContext(nullptr);
    }
  }
  {
    std::lock_guard<std::mutex> guard(currentMutex());
    current = context;
    // The library has ended; whoever starts it next decides who ends it.
    if (context == nullptr) startedByAnEndpoint = false;
  }
  // With a null context nothing was handed over, so the old context's destructor deletes its
  // endpoints along with it; the result is always true.
  delete old;
  return true;
}

}  // namespace QvObjects
