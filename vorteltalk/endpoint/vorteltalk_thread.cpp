/*
 * Runs the background worker of a context: a thread with its own named stream that answers probes
 * from other processes and, on every pass, drives each endpoint's incoming and outgoing queues.
 * Probes are answered from a keyed store in which each entry holds a text value, an optional
 * handler and an optional deadline; the "MAIN" handler reads each probe and either sets
 * forwarding, runs another key's handler or returns a stored value. The application marks its pump
 * as busy or idle through the "STATUS" entry, and the thread keeps a running average of the pauses
 * to report "BUSY" when the pump has stopped too long. The store and the stream are guarded by the
 * thread's lock, which is never held while a handler runs.
 */
#include "vorteltalk/endpoint/vorteltalk_thread.h"

#include <cstdio>
#include <cstring>

#include "platform/mailslot.h"
#include "platform/thread_id.h"
#include "vorteltalk/endpoint/endpoint_services.h"
#include "vorteltalk/endpoint/private_data.h"
#include "vorteltalk/endpoint/setup.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/transport/inter_app_stream.h"

namespace QvObjects {
namespace {

using VortelTalkData::CoreRef;

constexpr unsigned kPassIntervalMs = 100;
// Pauses this short are no pauses of the application's pump.
constexpr double kShortestPauseMs = 10;
// A pause this many times the average one means the application is busy.
constexpr double kBusyFactor = 10;

}  // namespace

// Null when no context is current or the current one runs without a thread.
VortelTalkThread* currentThreadObject() {
  VortelTalkContext* context = VortelTalkContext::get();
  return context != nullptr ? context->getThread() : nullptr;
}

VortelTalkThread::PingData::~PingData() {
  // An entry owns one reference to its handler, so deleting an entry releases the handler.
  if (handler != nullptr) handler->release();
}

VortelTalkThread::VortelTalkThread(VortelTalkContext* context, const char* ownSpecifier)
    : endpointName_(makeThreadEndpointName(ownSpecifier)), context_(context) {
  // A probe for "ECHO_REQUEST" is answered "ECHO_RESPONSE", and "STATUS" starts out as "IDLE".
  setPingData("ECHO_REQUEST", "ECHO_RESPONSE");
  setPingData("STATUS", "IDLE");
  // Every probe goes through the "MAIN" handler; the other three are reached by the keys the
  // probes name.
  setPingHandler("MAIN", new ThreadMainMsgHandler(context, this));
  setPingHandler("LAUNCHED", new ThreadLaunchedMsgHandler(context, this));
  setPingHandler("DIAGNOSTICS", new ThreadDiagnosticsMsgHandler(context, this));
  setPingHandler("INFO", new ThreadInfoMsgHandler(context, this));
}

VortelTalkThread::~VortelTalkThread() {
  ObjectLock lock(this);
  delete stream_;
  while (keys_.count() > 0) delete keys_.removeAt(keys_.count() - 1);
}

int VortelTalkThread::run() {
  {
    ObjectLock lock(this);
    if (stream_ == nullptr) {
      // The stream is opened on the thread itself, and only once; the name it gets may differ from
      // the one asked for, so it replaces the stored name.
      stream_ = VortelTalkUtils::openInterAppStream(endpointName_.c_str());
      if (stream_ == nullptr) {
        // Every instance of the name owned by others ends the thread quietly;
        // a mailslot that cannot be made is said.
        const std::string failure = platform::mailslot::lastFailure();
        if (!failure.empty()) {
          std::fprintf(stderr, "vorteltalk: %s answers no probes: %s\n", endpointName_.c_str(), failure.c_str());
        }
        return 0;
      }
      endpointName_ = stream_->getName();
    }
  }
  while (isSetupRunning() && !stopFlag_.load()) sleep(10);
  while (!stopFlag_.load()) {
    pumpOnce();
    if (stopFlag_.load()) break;
    // A pass runs at most about every 100 ms, plus the time the pass itself takes.
    sleep(kPassIntervalMs);
  }
  return 0;
}

// True only when the thread ended within stopLimitMs_; on false the caller must not delete it.
bool VortelTalkThread::stop() {
  stopFlag_ = true;
  wake();
  return joinFor(stopLimitMs_);
}

// No lock of the thread is held across a pass: handlers ask the connector
// and other applications, and those may wait on locks of their own.
void VortelTalkThread::pumpOnce() {
  answerProbes();
  for (int i = 0;; ++i) {
    // The endpoint stays retained for the pass, so its owner may delete it meanwhile without
    // freeing the state in use here.
    CoreRef core(context_->retainCoreAt(i));
    if (!core) break;
    // Checked per endpoint so that stop() is not held up by a long list.
    if (stopFlag_.load()) return;
    core->processIncoming(-1, false);
    core->sendQueued();
  }
  expirePingData();
}

void VortelTalkThread::answerProbes() {
  // run() returns before any pass when the stream cannot be opened, so the stream exists here.
  if (!stream_->hasMessage()) return;
  stream_->readMessage();
  const bool verify = VortelTalkData::MessageGlobals::verifyEnabled();
  // One read may bring several texts, and each text may hold several messages one after another.
  while (!stream_->isEmpty()) {
    const QoString text = stream_->takeText();
    const char* p = text.c_str();
    const char* end = p + text.length();
    while (p < end && *p != '\0') {
      Message probe;
      const char* next = probe.fromString(p);
      // A message that moves the parser no further ends this text; the rest of it is dropped
      // rather than looped on.
      if (next <= p) break;
      p = next;
      // With verification on, rejected probes get no answer at all.
      if (verify && probe.isRejected()) continue;
      probe.timestamp = getTimeSeconds();
      // The handler is retained, so replacing it with setPingHandler during the call does not free
      // it under the call.
      VortelTalk::MsgHandler* main = retainPingHandler("MAIN");
      if (main == nullptr) continue;
      QoString answer;
      int result = -1;
      try {
        result = main->handle(1, &probe, &answer);
      } catch (...) {
        // A throwing handler yields the handler-exception code, and so no answer is sent.
        result = VortelTalkData::PrivateData::kHandlerExceptionCode;
      }
      main->release();
      // Only a handler that succeeded and produced text gets a reply; an empty answer sends
      // nothing.
      if (result == 0 && !answer.isEmpty()) sendEchoReply(probe, answer.c_str());
    }
  }
}

void VortelTalkThread::sendEchoReply(const Message& probe, const char* answerText) {
  Message answer;
  answer.target = probe.sender;
  answer.sender = getEndpointName();
  answer.type = "ping";
  answer.body = probe.body;
  // The answer text travels in the "ECHO_REQUEST" header of the reply, addressed back to the
  // probe's sender.
  answer.setHeader("ECHO_REQUEST", answerText);
  // The probe's own serial, so that its asker can tell our answer apart.
  answer.serialNumber = probe.serialNumber;
  QoString wire;
  if (!answer.toString(wire)) return;
  ObjectLock lock(this);
  // A reply whose encoding fails, or that finds no stream, is dropped without notice.
  if (stream_ != nullptr) stream_->write(answer.target.c_str(), wire);
}

// Linear search by exact key; callers hold the thread's lock.
int VortelTalkThread::findKey(const char* key) const {
  for (int i = 0; i < keys_.count(); ++i) {
    if (keys_.at(i)->key == key) return i;
  }
  return -1;
}

// The application's pump marks "PUMPING" before and "IDLE" after each pass;
// the pause between two passes feeds a running average.
void VortelTalkThread::markStatus(const char* value) {
  const double now = getTimeMs();
  if (std::strcmp(value, "PUMPING") == 0) {
    if (lastMark_ > 0) {
      const double gap = now - lastMark_;
      // Gaps of 10 ms or less are ignored. A first gap of 50 ms sets the average to 50; a later 30
      // ms gap makes it (30+50)/2 = 40; a 600 ms gap is over 10 × 40 and leaves the average
      // unchanged, so one stall does not raise what counts as normal.
      if (gap > kShortestPauseMs) {
        if (averagePause_ == 0) averagePause_ = gap;
        else if (gap < kBusyFactor * averagePause_) averagePause_ = (gap + averagePause_) * 0.5;
      }
    }
    lastMark_ = now;
  } else if (std::strcmp(value, "IDLE") == 0) {
    // Marking "IDLE" restarts the gap from the end of the pass, so a gap measures the pause
    // between passes, not a pass itself.
    lastMark_ = now;
  }
}

bool VortelTalkThread::setPingData(const char* key, const char* value) {
  if (key == nullptr || *key == '\0') return false;
  ObjectLock lock(this);
  // An empty value deletes the key, and with it any handler the entry holds; for a key that does
  // not exist it does nothing.
  const bool emptyValue = value == nullptr || *value == '\0';
  // A "STATUS" value feeds the pause average before it is stored.
  if (std::strcmp(key, "STATUS") == 0 && !emptyValue) markStatus(value);
  const int index = findKey(key);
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
  if (key == nullptr) return QoString();
  ObjectLock lock(this);
  const int index = findKey(key);
  if (index < 0) return QoString();
  const QoString& value = keys_.at(index)->value;
  // A stored "IDLE" is reported as "BUSY" when the last mark is over ten times the average pause
  // old: with an average of 40 ms, any time after 400 ms.
  if (std::strcmp(key, "STATUS") == 0 && value == "IDLE" && lastMark_ > 0 && averagePause_ > 0) {
    const double now = getTimeMs();
    const double since = now > lastMark_ ? now - lastMark_ : 0;
    if (since > kBusyFactor * averagePause_) return QoString("BUSY");
  }
  return value;
}

bool VortelTalkThread::setPingHandler(const char* key, VortelTalk::MsgHandler* handler) {
  // The handler is taken over even when refused: with an empty key it is released at once.
  if (key == nullptr || *key == '\0') {
    if (handler != nullptr) handler->release();
    return false;
  }
  VortelTalk::MsgHandler* old = nullptr;
  {
    ObjectLock lock(this);
    int index = findKey(key);
    if (index < 0) {
      auto* entry = new PingData;
      entry->key = key;
      // An entry made just for a handler stores its key as its value, so a plain lookup finds text
      // there.
      entry->value = key;
      index = keys_.push(entry);
    }
    old = keys_.at(index)->handler;
    keys_.at(index)->handler = handler;
  }
  // Released outside the lock because a release may take locks of its own; re-setting the same
  // handler keeps the reference that is now stored.
  if (old != nullptr && old != handler) old->release();
  return true;
}

VortelTalk::MsgHandler* VortelTalkThread::retainPingHandler(const char* key) const {
  if (key == nullptr) return nullptr;
  ObjectLock lock(this);
  const int index = findKey(key);
  VortelTalk::MsgHandler* handler = index >= 0 ? keys_.at(index)->handler : nullptr;
  // The extra reference lets the caller use the handler outside the lock; the caller releases it.
  if (handler != nullptr) handler->retain();
  return handler;
}

bool VortelTalkThread::hasPingHandler(const char* key) const {
  ObjectLock lock(this);
  const int index = findKey(key);
  return index >= 0 && keys_.at(index)->handler != nullptr;
}

bool VortelTalkThread::setPingTimeout(const char* key, int64_t seconds) {
  ObjectLock lock(this);
  const int index = findKey(key);
  if (index < 0) return false;
  // Zero clears the deadline; otherwise it is an absolute time, seconds from now.
  keys_.at(index)->deadline = seconds == 0 ? 0 : getTimeSeconds() + seconds;
  return true;
}

void VortelTalkThread::expirePingData() {
  QoVector<PingData> gone;
  {
    ObjectLock lock(this);
    const int64_t now = getTimeSeconds();
    // Walked from the end so that removeAt does not shift entries still to be checked.
    for (int i = keys_.count() - 1; i >= 0; --i) {
      if (keys_.at(i)->deadline != 0 && now >= keys_.at(i)->deadline) gone.push(keys_.removeAt(i));
    }
  }
  // A handler may take locks of its own when it goes.
  while (gone.count() > 0) delete gone.removeAt(gone.count() - 1);
}

QoString VortelTalkThread::getEndpointName() const {
  ObjectLock lock(this);
  // Empty until run() has opened the stream.
  return stream_ != nullptr ? endpointName_ : QoString();
}

double VortelTalkThread::averagePause() const {
  ObjectLock lock(this);
  return averagePause_;
}

double VortelTalkThread::lastMark() const {
  ObjectLock lock(this);
  return lastMark_;
}

QoString VortelTalkThread::sendEchoRequest(const char* target, const char* key, int64_t seconds, const char* body) {
  // This thread answers its own endpoint's probes, so it cannot wait for an
  // answer of its own: it reads its store instead.
  if (isRunning() && threadId() == static_cast<unsigned>(platform::thread::currentId())) {
    const QoString own = getEndpointName();
    if (!own.isEmpty() && makeThreadEndpointName(target) == own) {
      // No key means "ECHO_REQUEST", which answers "ECHO_RESPONSE" unless it was changed.
      const QoString wanted(key != nullptr && *key != '\0' ? key : "ECHO_REQUEST");
      // Assignments and "MAIN" cannot be answered from the store, so they are answered as unknown.
      if (wanted.contains("=") || wanted == "MAIN") return QoString("UNDEFINED");
      const QoString value = getPingData(wanted.c_str());
      return value.isEmpty() ? QoString("UNDEFINED") : value;
    }
  }
  lockProcessStream();
  InterAppStream* stream = getProcessStream();
  const bool open = stream != nullptr && stream->isOpen();
  unlockProcessStream();
  // Only whether the stream is open is read under its lock; the request itself is made after the
  // lock is given back.
  if (!open) return QoString("NOINTERAPPSTREAM");
  QoString answer;
  if (const auto ask = endpointServices().echoRequest.load()) {
    // Without a registered echo service the answer stays empty.
    ask(answer, target, true, key, makeRandomNumber(), seconds, body, nullptr);
  }
  return answer;
}

void VortelTalkThread::getDiagnostics(QoString& out, const char* base) const {
  ObjectLock lock(this);
  QoString t(base != nullptr ? base : "");
  t.append("/thread");
  // Each line reads path;flag;label;value; where flag 1 opens a section and 0 is a plain value.
  out.append(t).append(";1;Thread;").append(stream_ != nullptr ? endpointName_ : QoString()).append(";\n");
  const double now = getTimeMs();
  out.append(t).append("/avgpump;0;Avg. pump interval;").appendDouble(averagePause_).append("ms;\n");
  out.append(t)
      .append("/lastpump;0;Last pump;")
      .appendDouble(now > lastMark_ ? now - lastMark_ : 0)
      .append("ms ago;\n");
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
      const int64_t left = entry->deadline - getTimeSeconds();
      out.append(k).append("/timeout;0;Timeout;in ").appendNumber64(left < 0 ? 0 : left).append("secs at ");
      out.append(VortelTalkUtils::timeText(entry->deadline)).append(";;\n");
    }
    out.append(k).append(entry->handler != nullptr ? "/msghandler;0;Handler;installed;\n"
                                                   : "/msghandler;0;Handler;undefined;\n");
  }
}

// ---- Handlers ----

namespace {

// The only keys a "KEY=VALUE" probe may set; any other assignment is ignored.
bool isForwardKey(const QoString& key) { return key == "FWDMESSAGES" || key == "FWDLOGS" || key == "FWDERRORS"; }

}  // namespace

int ThreadMainMsgHandler::handle(int, Message* m, QoString* answer) {
  // Only ping messages are handled; everything else is passed over with 0.
  if (m == nullptr || m->type != "ping") return 0;
  const QoString request = m->getHeader("ECHO_REQUEST");
  // A probe with no request but an "ECHO_RESPONSE" header is an answer: it goes to the handler
  // stored under the key it names, with code 3.
  if (request.isEmpty()) {
    const QoString response = m->getHeader("ECHO_RESPONSE");
    // "MAIN" is this handler itself.
    if (response.isEmpty() || response == "MAIN") return 0;
    VortelTalk::MsgHandler* handler = thread_->retainPingHandler(response.c_str());
    if (handler == nullptr) return 0;
    const int result = handler->handle(3, m, nullptr);
    handler->release();
    return result;
  }
  const char* equals = std::strchr(request.c_str(), '=');
  // "FWDLOGS=app" puts a handler on the main endpoint that forwards to "app", stores "app" under
  // "FWDLOGS" and answers "app"; "FWDLOGS=" removes both that handler and the stored entry.
  if (equals != nullptr) {
    const QoString key(request.c_str(), static_cast<int>(equals - request.c_str()));
    const QoString value(equals + 1);
    if (!isForwardKey(key)) return 0;
    CoreRef main(context_->retainMainCore());
    if (main) {
      if (!value.isEmpty()) {
        VortelTalk::MsgHandler* replaced = main->addHandler(new ThreadForwardMsgHandler(key.c_str(), value.c_str()));
        if (replaced != nullptr) replaced->release();
      } else {
        // Serial -1 is the serial the forward handler's removal is looked up under.
        VortelTalk::MsgHandler* removed = main->removeHandler(key.c_str(), -1, nullptr);
        if (removed != nullptr) removed->release();
      }
    }
    // Stored even when the context has no main endpoint, so probes still report the setting.
    thread_->setPingData(key.c_str(), value.c_str());
    if (answer != nullptr) *answer = value;
    return 0;
  }
  if (request == "MAIN") {
    if (answer != nullptr) *answer = "UNDEFINED";
    return 0;
  }
  VortelTalk::MsgHandler* handler = thread_->retainPingHandler(request.c_str());
  if (handler != nullptr) {
    // A key with a handler has the probe handled by it, with code 1.
    const int result = handler->handle(1, m, answer);
    handler->release();
    return result;
  }
  const QoString value = thread_->getPingData(request.c_str());
  // Keys without a stored value are answered "UNDEFINED".
  if (answer != nullptr) *answer = value.isEmpty() ? QoString("UNDEFINED") : value;
  return 0;
}

int ThreadLaunchedMsgHandler::handle(int, Message* m, QoString* answer) {
  if (m == nullptr) return 0;
  // The launched application is known by its sender name without group or instance, so every
  // instance clears the same launch parameters.
  Specifier launched(m->sender.c_str(), false);
  launched.setGroup("");
  launched.setInstance("");
  QoString key("LAUNCHPARAMS:");
  key.append(launched);
  // An empty value deletes the stored launch parameters.
  thread_->setPingData(key.c_str(), "");
  if (answer != nullptr) *answer = "LAUNCHED";
  return 0;
}

int ThreadDiagnosticsMsgHandler::handle(int, Message* m, QoString* answer) {
  if (m == nullptr || answer == nullptr) return 0;
  // The report replaces nothing in the answer text; it goes into the message body, and the answer
  // just points there.
  VortelTalk::getDiagnosticsReport(m->body, true);
  *answer = "SEE BODY";
  return 0;
}

namespace {

// "/messages" or "/log": a heading, the process's heading and every
// endpoint's tree below it.
void appendEndpointSection(QoString& out, VortelTalkContext* context, const char* root, const char* label,
                           const QoString& processPath, const QoString& name) {
  QoString section(root);
  out.append(section).append(";1;").append(label).append(";;\n");
  section.append(processPath);
  out.append(section).append(";1;").append(name).append(';');
  out.appendNumber(static_cast<uint32_t>(context->endpointCount())).append(";\n");
  // The count in the heading is read before the walk, while the walk goes on until no more
  // endpoints are found.
  for (int i = 0;; ++i) {
    CoreRef core(context->retainCoreAt(i));
    if (!core) break;
    core->getDiagnostics(out, section.c_str());
  }
}

}  // namespace

int ThreadInfoMsgHandler::handle(int, Message* m, QoString* answer) {
  if (m == nullptr || answer == nullptr) return 0;
  *answer = "SEE BODY";
  const Specifier name(context_->getName().c_str(), false);
  QoString processPath("/");
  processPath.append(name);
  // The body names the sections wanted and is then replaced by the report; matching is by
  // substring, and "log" is left out unless asked for.
  QoString sections(m->body);
  m->body = "";
  if (sections.isEmpty() || sections == "all") sections = "context,thread,messages,connector";
  QoString& out = m->body;
  const auto heading = [&] {
    // The heading shows the status as getPingData reports it, so a stalled pump appears as "BUSY".
    out.append(processPath).append(";1;").append(name).append(';').append(thread_->getPingData("STATUS"));
    out.append(";\n");
  };
  if (sections.contains("context")) {
    heading();
    context_->getDiagnostics(out, processPath.c_str());
  }
  if (sections.contains("thread")) {
    heading();
    thread_->getDiagnostics(out, processPath.c_str());
  }
  if (sections.contains("messages")) appendEndpointSection(out, context_, "/messages", "Messages", processPath, name);
  if (sections.contains("log")) appendEndpointSection(out, context_, "/log", "Log", processPath, name);
  if (sections.contains("connector")) {
    if (const auto connectorDiagnostics = endpointServices().connectorDiagnostics.load()) connectorDiagnostics(out, "");
  }
  return 0;
}

int ThreadForwardMsgHandler::handle(int, Message* m, QoString*) {
  if (m == nullptr || target_.isEmpty()) return 0;
  // The endpoint that holds this handler may have moved to a newer context.
  VortelTalkContext* context = VortelTalkContext::get();
  if (context == nullptr) return 0;
  CoreRef main(context->retainMainCore());
  if (!main) return 0;
  // Nothing is sent to a target that is not running, so forwarding never starts an application.
  if (!Specifier(target_.c_str(), false).isRunning()) return 0;
  // The message itself is rewritten into a "Debug" message from the main endpoint, with the
  // forwarding key in its "Command" header, and sent without launching or waiting.
  m->target = target_;
  m->sender = main->getSpecifier();
  m->type = "Debug";
  m->timeout = 0;
  m->setHeader("Command", key_.c_str());
  main->send(m, false, 0, nullptr);
  return 0;
}

}  // namespace QvObjects
