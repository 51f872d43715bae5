/*
 * A Thread subclass. run opens an inter-app stream under the specifier's name with the group set
 * to "thread", and waits while set-up is running. Then each pass answers ping probes, lets every
 * core of the context process incoming messages and send queued ones, and drops ping entries past
 * their deadline, with a pause between passes. The key store is a vector of PingData (key, value,
 * optional deadline), read and changed by the ping methods and answerProbes. stop sets an atomic
 * flag, wakes the thread and joins with a time limit.
 */
#include "vorteltalk/context/vorteltalkthread.h"

#include <cstring>

#include "vorteltalk/context/setup.h"
#include "vorteltalk/context/vorteltalkcontext.h"
#include "vorteltalk/endpoint/privatedata.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/platform/interappstream.h"
#include "vorteltalk/platform/vtplatform.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/utils/vtutils.h"

namespace QvObjects {
namespace {

using Message = VortelTalk::Message;
using VortelTalkData::CoreRef;

constexpr unsigned kPassIntervalMs = 100;

}  // namespace

// Returns empty for a text that does not parse. Otherwise it returns the parsed specifier
// converted to text with its group replaced.
QoString makeThreadEndpointName(const char* specifier) {
  const VortelTalk::Specifier plain(specifier, false);
  if (plain.isEmpty()) return QoString();
  VortelTalk::Specifier name(plain);
  name.setGroup("thread");
  return name;
}

VortelTalkThread* currentThreadObject() {
  VortelTalkContext* context = VortelTalkContext::get();
  return context != nullptr ? context->getThread() : nullptr;
}

VortelTalkThread::VortelTalkThread(VortelTalkContext* context, const char* ownSpecifier)
    : endpointName_(makeThreadEndpointName(ownSpecifier)), context_(context) {
  // Default entries: ECHO_REQUEST answers ECHO_RESPONSE and STATUS answers IDLE, neither with a
  // deadline.
  setPingData("ECHO_REQUEST", "ECHO_RESPONSE");
  setPingData("STATUS", "IDLE");
}

VortelTalkThread::~VortelTalkThread() {
  ObjectLock lock(this);
  // Frees the stream and every entry under the lock.
  delete stream_;
  while (keys_.count() > 0) delete keys_.removeAt(keys_.count() - 1);
}

int VortelTalkThread::run() {
  {
    ObjectLock lock(this);
    // The stream is opened once. If opening fails, run returns at once and getEndpointName stays
    // empty.
    if (stream_ == nullptr) {
      stream_ = VortelTalkUtils::openInterAppStream(endpointName_.c_str());
      if (stream_ == nullptr) return 0;
      // The stream's name replaces the requested one and becomes the sender of every answer.
      endpointName_ = stream_->getName();
    }
  }
  while (isSetupRunning() && !stopFlag_.load()) sleep(10);
  while (!stopFlag_.load()) {
    pumpOnce();
    // Skips the pause once stop was requested during the pass.
    if (stopFlag_.load()) break;
    sleep(kPassIntervalMs);
  }
  return 0;
}

bool VortelTalkThread::stop() {
  // The flag is set before wake, so the woken thread sees it.
  stopFlag_ = true;
  wake();
  return joinFor(stopLimitMs_);
}

void VortelTalkThread::pumpOnce() {
  answerProbes();
  for (int i = 0;; ++i) {
    // Walks cores by index until the context returns null.
    CoreRef core(context_->retainCoreAt(i));
    if (!core) break;
    // Checked per core, so a long core list does not delay stop.
    if (stopFlag_.load()) return;
    core->processIncoming(-1, false);
    core->sendQueued();
  }
  expirePingData();
}

void VortelTalkThread::answerProbes() {
  // stream_ is non-null here because run pumps only after the stream opened.
  if (!stream_->hasMessage()) return;
  stream_->readMessage();
  const bool verify = VortelTalkData::MessageGlobals::verifyEnabled();
  while (!stream_->isEmpty()) {
    const QoString text = stream_->takeText();
    const char* p = text.c_str();
    const char* end = p + text.length();
    // One text can hold several serialized messages. A parse that does not advance ends the text
    // instead of looping.
    while (p < end && *p != '\0') {
      Message probe;
      const char* next = probe.fromString(p);
      if (next <= p) break;
      p = next;
      // Non-ping messages are skipped, and so are rejected ones when verification is on.
      if (probe.type != "ping" || (verify && probe.isRejected())) continue;
      const QoString key = probe.getHeader("ECHO_REQUEST");
      // Only plain key questions are answered here; "MAIN" names no value.
      if (key.isEmpty() || key.contains("=")) continue;
      // Example: a probe asking "STATUS" gets "IDLE". "MAIN" or an unknown key gets "UNDEFINED".
      QoString value = key == "MAIN" ? QoString() : getPingData(key.c_str());
      if (value.isEmpty()) value = "UNDEFINED";
      Message answer;
      answer.target = probe.sender;
      answer.sender = endpointName_;
      answer.type = "ping";
      answer.body = probe.body;
      answer.setHeader("ECHO_REQUEST", value.c_str());
      // The probe's own serial, so that its asker can tell our answer apart.
      answer.serialNumber = probe.serialNumber;
      QoString wire;
      // Sent only when serialization succeeds.
      if (answer.toString(wire)) stream_->write(answer.target.c_str(), wire);
    }
  }
}

// Linear search by exact text. Callers hold the object lock.
int VortelTalkThread::findKey(const char* key) const {
  for (int i = 0; i < keys_.count(); ++i) {
    if (keys_.at(i)->key == key) return i;
  }
  return -1;
}

bool VortelTalkThread::setPingData(const char* key, const char* value) {
  // An empty key is refused. An empty value deletes an existing entry or adds nothing, and still
  // returns true.
  if (key == nullptr || *key == '\0') return false;
  ObjectLock lock(this);
  const int index = findKey(key);
  const bool emptyValue = value == nullptr || *value == '\0';
  if (index >= 0) {
    if (emptyValue) delete keys_.removeAt(index);
    else keys_.at(index)->value = value;
  } else if (!emptyValue) {
    auto* entry = new PingData;
    entry->key = key;
    entry->value = value;
    keys_.push(entry);
  }
  return true;
}

QoString VortelTalkThread::getPingData(const char* key) const {
  ObjectLock lock(this);
  const int index = findKey(key);
  return index >= 0 ? keys_.at(index)->value : QoString();
}

bool VortelTalkThread::setPingTimeout(const char* key, int64_t seconds) {
  ObjectLock lock(this);
  const int index = findKey(key);
  if (index < 0) return false;
  // Zero clears the deadline. Otherwise 30 seconds at time T gives T + 30, and expirePingData
  // removes the entry at or after that.
  keys_.at(index)->deadline = seconds == 0 ? 0 : getTimeSeconds() + seconds;
  return true;
}

void VortelTalkThread::expirePingData() {
  ObjectLock lock(this);
  const int64_t now = getTimeSeconds();
  // Walking backwards keeps removeAt from skipping the next entry.
  for (int i = keys_.count() - 1; i >= 0; --i) {
    if (keys_.at(i)->deadline != 0 && now >= keys_.at(i)->deadline) delete keys_.removeAt(i);
  }
}

QoString VortelTalkThread::getEndpointName() const {
  ObjectLock lock(this);
  return stream_ != nullptr ? endpointName_ : QoString();
}

QoString VortelTalkThread::sendEchoRequest(const char* target, const char* key, int64_t seconds, const char* body) {
  QoString answer;
  lockProcessStream();
  InterAppStream* stream = getProcessStream();
  // The process stream is checked under its own lock, and the lock is released before the request.
  const bool open = stream != nullptr && stream->isOpen();
  unlockProcessStream();
  if (!open) return QoString("NOINTERAPPSTREAM");
  VortelTalkUtils::echoRequest(answer, target, true, key, makeRandomNumber(), seconds, body, nullptr);
  return answer;
}

void VortelTalkThread::getDiagnostics(QoString& out, const char* base) const {
  ObjectLock lock(this);
  QoString t(base != nullptr ? base : "");
  t.append("/thread");
  // Rows have the form "path;n;label;value;", rooted at base + "/thread". Ping rows are added only
  // when keys exist.
  out.append(t).append(";1;Thread;").append(stream_ != nullptr ? endpointName_ : QoString()).append(";\n");
  if (keys_.count() == 0) return;
  QoString q(t);
  q.append("/ping");
  out.append(q).append(";1;Ping;").appendNumber(static_cast<uint32_t>(keys_.count())).append(";\n");
  for (int i = 0; i < keys_.count(); ++i) {
    const PingData* entry = keys_.at(i);
    QoString k(q);
    k.append('/').append(entry->key);
    out.append(k).append(";1;").append(entry->key).append(';').append(entry->value).append(";\n");
    if (entry->deadline == 0) {
      out.append(k).append("/timeout;0;Timeout;undefined;\n");
    } else {
      // An expired entry not yet purged shows 0 seconds left.
      const int64_t left = entry->deadline - getTimeSeconds();
      out.append(k).append("/timeout;0;Timeout;in ").appendNumber64(left < 0 ? 0 : left).append("secs at ");
      out.append(VortelTalkUtils::timeText(entry->deadline)).append(";;\n");
    }
  }
}

}  // namespace QvObjects
