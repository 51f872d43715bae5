/*
 * Implements a messaging endpoint: VortelTalk is a thin shell whose calls forward to a
 * reference-counted PrivateData, which holds the inter-app stream, the incoming and outgoing
 * MessageQueues and the handler list. send puts a message straight into another endpoint's
 * incoming queue when the current context owns the target. Otherwise it writes the message to the
 * target's mailslot, or queues it, launching the target if allowed, for sendQueued to write later
 * in order. processIncoming reads datagrams from the stream into the incoming queue, acknowledging
 * each one, then dispatches a single message to the best-matching handler. After the handler it
 * answers with Processed, or clears the waiting handlers when the message is itself a Processed,
 * Error or Timeout reply. Two locks apply: the recursive send mutex orders send passes and keeps
 * the stream alive during writes, and the object lock guards fields and handlers.
 */
#include "vorteltalk/endpoint/vorteltalk.h"

#include <memory>
#include <mutex>

#include "platform/mailslot.h"

#include "vorteltalk/context/setup.h"
#include "vorteltalk/context/vorteltalk_context.h"
#include "vorteltalk/endpoint/message_events.h"
#include "vorteltalk/endpoint/private_data.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/launch.h"
#include "vorteltalk/transport/inter_app_stream.h"

namespace QvObjects {

using VortelTalkData::CoreRef;
using VortelTalkData::MessageGlobals;
using VortelTalkData::MessageQueue;
using VortelTalkData::PrivateData;
using MsgHandler = VortelTalk::MsgHandler;
using VortelTalkData::logMessageEvent;
using VortelTalkUtils::kLogWithBody;
using VortelTalkUtils::kLogWithoutBody;

// ---- MsgHandler ----

void MsgHandler::attach(VortelTalk*) {}
// The default handler answers for the "Quorvel" type with serial -1, which findHandler treats as
// matching every serial of that type; dispatch falls back to exactly this type and serial when
// nothing more specific matches.
QoString MsgHandler::getType() { return QoString("Quorvel"); }
int MsgHandler::getSerial() { return -1; }

// The peer has its own lock rather than the endpoint's, so findHandler and send can read and set
// it while they hold the PrivateData's lock.
QoString MsgHandler::getPeer() const {
  ObjectLock lock(&peerLock_);
  return peer_;
}

void MsgHandler::setPeer(const char* peer) {
  ObjectLock lock(&peerLock_);
  // A null peer is stored as empty, which findHandler and dropSerial read as "any peer".
  peer_ = peer != nullptr ? peer : "";
}

namespace {

// Web addresses started through launchApplication name the main endpoint as
// their sender; the launching code sits below this layer and asks through
// this source.
QoString mainEndpointSpecifier() {
  // When no main endpoint exists, the source yields an empty specifier.
  VortelTalk* main = VortelTalk::getMain();
  return main != nullptr ? QoString(main->getSpecifier().c_str()) : QoString();
}

// Runs during this file's static initialisation and registers the source once; the comma
// expression only gives the registration a value to initialise the flag with.
const bool launchSenderInstalled = (setLaunchSenderSource(&mainEndpointSpecifier), true);

}  // namespace

// ---- PrivateData ----
namespace VortelTalkData {
namespace {

// A message of one of these types answers an earlier request, so send does not bind reply handlers
// to a peer for it.
bool isReplyType(const QoString& type) {
  return type == "Received" || type == "Result" || type == "Error" || type == "Processed" || type == "Timeout" ||
         type == "Ignore" || type == "Log" || type == "Debug";
}

}  // namespace

// Clears the group part of the specifier. The constructor uses the result to build one queue path
// per application, whatever group the endpoint was opened with.
QoString withoutGroupText(const QoString& specifier) {
  Specifier plain(specifier.c_str(), false);
  plain.setGroup("");
  return plain;
}

// A null context means the thread's current context, resolved by getContext on each call. The
// stream may fail to open, leaving stream_ null, which every other method checks.
PrivateData::PrivateData(VortelTalk* owner, VortelTalkContext* context, const char* name)
    : owner_(owner), context_(context) {
  stream_ = VortelTalkUtils::openInterAppStream(name);
  // The incoming queue gets its limit here, before any message can arrive.
  incoming.setLimit(kIncomingLimit);
}

PrivateData::~PrivateData() { close(); }

// Only the first call does anything. It clears the owner and takes the stream and every handler
// under both locks; later calls return at once. The send mutex is taken first, so no write is
// using the stream when it goes. The stream is deleted and the handlers released outside the
// locks, so a handler's release never runs inside this object's lock.
void PrivateData::close() {
  QoVector<MsgHandler> gone;
  InterAppStream* stream;
  {
    std::lock_guard<std::recursive_mutex> sending(sendMutex_);
    ObjectLock lock(this);
    if (closed_) return;
    closed_ = true;
    owner_ = nullptr;
    stream = stream_;
    stream_ = nullptr;
    while (handlers_.count() > 0) gone.push(handlers_.removeAt(handlers_.count() - 1));
  }
  delete stream;
  for (int i = 0; i < gone.count(); ++i) gone.at(i)->release();
}

bool PrivateData::isClosed() const {
  ObjectLock lock(this);
  return closed_;
}

VortelTalk* PrivateData::owner() const {
  ObjectLock lock(this);
  return owner_;
}

// The endpoint's name is the stream's own, so a closed endpoint, or one whose stream failed to
// open, reports an empty specifier.
QoString PrivateData::getSpecifier() const {
  ObjectLock lock(this);
  return stream_ != nullptr ? stream_->getName() : QoString();
}

// Reopens the stream under the new name unless it already has that name. While the send mutex is
// held, no write or send pass can be using the old stream. Returns false when the endpoint is
// closed or the new stream cannot be opened; in that case stream_ stays null.
bool PrivateData::setSpecifier(const char* name) {
  std::lock_guard<std::recursive_mutex> sending(sendMutex_);
  ObjectLock lock(this);
  if (closed_) return false;
  const QoString current = stream_ != nullptr ? stream_->getName() : QoString();
  if (current == name) return true;
  delete stream_;
  stream_ = VortelTalkUtils::openInterAppStream(name);
  return stream_ != nullptr;
}

// Detached means leaveContext has run: no context then, not even the current one. Otherwise the
// stored context wins, and failing that the thread's current one.
VortelTalkContext* PrivateData::getContext() const {
  ObjectLock lock(this);
  if (detached_) return nullptr;
  return context_ != nullptr ? context_ : VortelTalkContext::get();
}

void PrivateData::setContext(VortelTalkContext* context) {
  ObjectLock lock(this);
  context_ = context;
}

// Returns the stored field only, without the fallback to the current context.
VortelTalkContext* PrivateData::contextField() const {
  ObjectLock lock(this);
  return context_;
}

void PrivateData::detachFromContext() {
  ObjectLock lock(this);
  detached_ = true;
  context_ = nullptr;
}

bool PrivateData::isDetached() const {
  ObjectLock lock(this);
  return detached_;
}

// Gives the peer that reply handlers are matched against. It is null for a message without sender
// or one this endpoint sent to itself, so such a message matches handlers of any peer.
const char* PrivateData::peerOf(const Message* m, const QoString& own) const {
  if (m->sender.isEmpty() || m->sender == own) return nullptr;
  return m->sender.c_str();
}

// Scans from newest to oldest. A handler bound to one serial skips a message whose peer differs
// from the peer it expects; an empty expectation or a null peer matches anything. An empty type
// asks only for the exact serial, whatever the type. Otherwise the type must match, an exact
// serial wins at once, and the newest serial -1 handler is kept as fallback. Example: with
// handlers Quorvel/-1 and Quorvel/7, Quorvel with serial 7 returns the second and serial 8 returns
// the first.
MsgHandler* PrivateData::findHandler(const char* type, int serial, const char* peer) const {
  ObjectLock lock(this);
  const QoString wanted(type != nullptr ? type : "");
  MsgHandler* fallback = nullptr;
  for (int i = handlers_.count() - 1; i >= 0; --i) {
    MsgHandler* h = handlers_.at(i);
    const int s = h->getSerial();
    if (s != -1 && peer != nullptr) {
      const QoString expected = h->getPeer();
      if (!expected.isEmpty() && expected != peer) continue;
    }
    if (wanted.isEmpty()) {
      if (s == serial) return h;
      continue;
    }
    if (h->getType() != wanted) continue;
    if (s == serial) return h;
    if (s == -1) fallback = h;
  }
  return fallback;
}

// Takes ownership of handler; on a closed endpoint the handler is released and null returned. A
// handler with the same type and serial is swapped out and returned for the caller to release. A
// serial -1 fallback found for a specific serial is no match, so the new handler goes in beside
// it. Adding the same handler twice returns null and changes nothing.
MsgHandler* PrivateData::addHandler(MsgHandler* handler) {
  if (handler == nullptr) return nullptr;
  ObjectLock lock(this);
  if (closed_) {
    // The lock is let go before release, which may run the handler's teardown.
    lock.release();
    handler->release();
    return nullptr;
  }
  const QoString type = handler->getType();
  const int serial = handler->getSerial();
  MsgHandler* replaced = findHandler(type.c_str(), serial, nullptr);
  if (replaced != nullptr && replaced->getSerial() != serial) replaced = nullptr;
  if (replaced == handler) return nullptr;
  if (replaced != nullptr) handlers_.remove(replaced);
  handlers_.push(handler);
  return replaced;
}

// Unlinks the best match and hands it to the caller without releasing it.
MsgHandler* PrivateData::removeHandler(const char* type, int serial, const char* peer) {
  ObjectLock lock(this);
  MsgHandler* found = findHandler(type, serial, peer);
  if (found != nullptr) handlers_.remove(found);
  return found;
}

// Finds the handler by identity only, and releases it outside the lock.
bool PrivateData::deleteHandler(MsgHandler* handler) {
  MsgHandler* found = nullptr;
  {
    ObjectLock lock(this);
    for (int i = handlers_.count() - 1; i >= 0; --i) {
      if (handlers_.at(i) == handler) {
        found = handlers_.removeAt(i);
        break;
      }
    }
  }
  if (found == nullptr) return false;
  found->release();
  return true;
}

// Serial -1 marks catch-all handlers, which a reply never clears. Every handler for serial whose
// peer agrees is removed, together with the incoming queue's timeout watchdog for that serial and
// peer. Returns true when at least one handler went.
bool PrivateData::dropSerial(int serial, const char* peer) {
  if (serial == -1) return false;
  QoVector<MsgHandler> gone;
  {
    ObjectLock lock(this);
    for (int i = handlers_.count() - 1; i >= 0; --i) {
      MsgHandler* h = handlers_.at(i);
      if (h->getSerial() != serial) continue;
      if (peer != nullptr) {
        const QoString expected = h->getPeer();
        if (!expected.isEmpty() && expected != peer) continue;
      }
      gone.push(handlers_.removeAt(i));
    }
    incoming.removeWatchdog(serial, peer);
  }
  for (int i = 0; i < gone.count(); ++i) gone.at(i)->release();
  return gone.count() > 0;
}

int PrivateData::handlerCount() const {
  ObjectLock lock(this);
  return handlers_.count();
}

// Checks the incoming queue first, without the lock. The stream counts when it holds unread text
// or reports a waiting message.
bool PrivateData::hasIncoming() const {
  if (!incoming.isEmpty()) return true;
  ObjectLock lock(this);
  return stream_ != nullptr && (!stream_->isEmpty() || stream_->hasMessage());
}

bool PrivateData::hasOutgoing() const {
  // A send pass takes the queued messages out while it writes them and puts
  // back those it could not write: the answer waits for a running pass.
  std::lock_guard<std::recursive_mutex> sending(sendMutex_);
  return !outgoing.isEmpty();
}

int PrivateData::descriptor() const {
  ObjectLock lock(this);
  // -1 when there is no stream.
  return stream_ != nullptr ? stream_->descriptor() : -1;
}

bool PrivateData::hasStream() const {
  ObjectLock lock(this);
  return stream_ != nullptr;
}

bool PrivateData::writeToMailslot(const char* target, const QoString& text, int waitMs) {
  std::lock_guard<std::recursive_mutex> sending(sendMutex_);
  InterAppStream* stream;
  {
    // Not held while the write waits: the stream stays, since it is only
    // deleted under the send lock.
    ObjectLock lock(this);
    stream = stream_;
  }
  // Without an open stream nothing is written and the result is false; otherwise the stream's own
  // wait of up to waitMs decides.
  return stream != nullptr && stream->writeWaiting(target, text, waitMs);
}

// Returns whether the message went out now. When waitSeconds is positive, it returns instead
// whether every handler for the message's serial was cleared in time. Invalid targets, texts that
// cannot be streamed, and suppressed or failed launches end in sendError and false. The serial and
// sender are filled in before the text is made, and reply handlers get their peer before any reply
// can arrive.
bool PrivateData::send(Message* m, bool allowLaunch, int64_t waitSeconds, const char* launchParams) {
  if (m == nullptr || m->isEmptyQuorvel()) return false;
  const Specifier target(m->target.c_str(), true);
  if (target.isEmpty()) return sendError(m, "ERROR: INVALID SPECIFIER", 59, waitSeconds);
  // A timeout notice that the sender's own watchdog detected is not passed on to another endpoint.
  if (m->type == "Timeout" && m->target != m->sender && m->getHeader("TIMEOUT_DETECTOR") == "SENDER") return false;
  VortelTalkContext* context = getContext();
  // Serial 0 means unassigned, and the context hands out the next one; without a context it stays
  // 0.
  if (m->serialNumber == 0 && context != nullptr) m->serialNumber = context->nextSerialNumber();
  const QoString own = getSpecifier();
  if (m->sender.isEmpty()) m->sender = own;
  m->target = target;
  m->timestamp = getTimeSeconds();
  const int serial = static_cast<int>(m->serialNumber);
  // Ignore messages never ask for replies. Any other message that requests some reply, or has a
  // handler waiting for its serial, also asks for Processed, the reply that clears those handlers;
  // Debug messages are left as they are.
  if (m->type != "Ignore") {
    const bool replyWanted = !m->responseRequest.isEmpty() || findHandler("", serial, nullptr) != nullptr;
    if (replyWanted && !m->responseRequest.contains("Processed") && m->type != "Debug") {
      m->responseRequest.append(" Processed");
    }
  }
  // A request's reply handlers now expect their replies from its target.
  if (!isReplyType(m->type) && !m->hasReplySerial()) {
    ObjectLock lock(this);
    for (int i = 0; i < handlers_.count(); ++i) {
      MsgHandler* h = handlers_.at(i);
      // Only handlers without a peer are bound, so a peer the caller set explicitly stays.
      if (h->getSerial() == serial && h->getPeer().isEmpty()) h->setPeer(target.c_str());
    }
  }

  QoString text;
  if (!m->toString(text)) return sendError(m, "ERROR: CAN'T STREAM MESSAGE TO STRING", 59, waitSeconds);

  bool delivered = false;
  // Non-null only when the target is an endpoint of this same context; the reference keeps that
  // endpoint's data alive while the copy is queued into it.
  CoreRef local(context != nullptr ? context->retainCoreOf(target.c_str()) : nullptr);
  // A text the mailslots cannot carry would wait and fail until it times out.
  if (!local && static_cast<size_t>(text.length()) > platform::mailslot::kMaxMessageSize) {
    return sendError(m, "ERROR: CAN'T STREAM MESSAGE TO STRING", 59, waitSeconds);
  }
  if (local) {
    // In-process delivery makes the Received acknowledgement here, since no stream read will
    // produce one. It goes into this endpoint's own incoming queue with the request's serial.
    if (m->responseRequest.contains("Received")) {
      auto ack = std::make_unique<Message>(*m);
      ack->target = m->sender;
      ack->sender = m->target;
      ack->responseRequest = "";
      ack->timeout = 0;
      ack->type = "Received";
      ack->receivedSerial = serial;
      ack->serialNumber = m->serialNumber;
      incoming.enqueue(std::move(ack));
    }
    // The target gets its own copy, so the caller keeps m.
    auto copy = std::make_unique<Message>(*m);
    logMessageEvent("RECEIVED", copy.get(), kLogWithBody);
    local->incoming.enqueue(std::move(copy));
    delivered = true;
  } else {
    std::lock_guard<std::recursive_mutex> sending(sendMutex_);
    // A direct write is tried only when nothing for the same target is already queued, so this
    // message cannot overtake those. Holding the send mutex keeps a send pass from running between
    // the check and the write.
    if (!outgoing.findByTarget(target.c_str()) && hasStream() && writeToMailslot(target.c_str(), text, kWriteWaitMs)) {
      logMessageEvent("SEND", m, kLogWithBody);
      delivered = true;
    }
  }

  if (!delivered) {
    // A target that runs gets the message later, in order, whether or not
    // launching is allowed: its queue is full or messages wait before it.
    const bool running = Specifier(target.c_str(), false).isRunning();
    if (!running && !allowLaunch) return sendError(m, "ERROR: LAUNCHING IS SUPPRESSED", 59, waitSeconds);
    if (!running) {
      logMessageEvent("TARGET IS NOT RUNNING", m, kLogWithoutBody);
      // On success the message is queued below, so sendQueued writes it once the started target
      // reads its mailslot.
      if (!VortelTalk::launch(target.c_str(), launchParams != nullptr ? launchParams : "", false, context)) {
        return sendError(m, "ERROR: TARGET COULD NOT BE LAUNCHED", 59, waitSeconds);
      }
      logMessageEvent("LAUNCHING TARGET", m, kLogWithoutBody);
    }
    auto copy = std::make_unique<Message>(*m);
    logMessageEvent("ENQUEUED OUTGOING MESSAGE", copy.get(), kLogWithBody);
    // Queued under the send mutex, so it lands behind whatever a running pass puts back.
    std::lock_guard<std::recursive_mutex> sending(sendMutex_);
    outgoing.enqueue(std::move(copy));
  }

  // Unless the target itself detects the timeout, a watchdog goes into this endpoint's incoming
  // queue. It is an Ignore message to self with the request's serial and the target as peer,
  // asking for Timeout with the request's timeout plus one, or 60 when the request has none.
  // dropSerial removes it once a Processed, Error or Timeout reply arrives.
  if (m->responseRequest.contains("Timeout") && m->getHeader("TIMEOUT_DETECTOR") != "TARGET") {
    auto watchdog = std::make_unique<Message>();
    watchdog->sender = m->sender;
    watchdog->target = m->sender;
    watchdog->type = "Ignore";
    watchdog->responseRequest = "Timeout";
    watchdog->timeout = m->timeout > 0 ? m->timeout + 1 : 60;
    watchdog->serialNumber = m->serialNumber;
    watchdog->setHeader(MessageQueue::kPeerHeader, target.c_str());
    incoming.enqueue(std::move(watchdog));
  }

  // A message not yet delivered first waits up to 300000 ms for the target to be running, checking
  // every 100 ms; only then does the wait for the reply begin.
  if (waitSeconds > 0) {
    if (!delivered) {
      const double limit = getMonotonicMs() + 300000.0;
      const Specifier plain(target.c_str(), false);
      while (!plain.isRunning() && getMonotonicMs() < limit) sleepMs(100);
    }
    return waitForReply(m, waitSeconds);
  }
  return delivered;
}

// Answers o only when it asked for kind. The reply goes back to o's sender, from o's target (or
// from this endpoint when o had none), and asks for nothing itself. A message without version gets
// o's type and a fresh serial; a versioned one keeps o's serial and takes kind as its type. It is
// sent without launching or waiting, so a reply never starts the requester.
bool PrivateData::sendReply(const Message* o, const char* kind, Message* r) {
  if (o == nullptr || kind == nullptr || !o->responseRequest.contains(kind)) return false;
  Message fresh;
  Message* reply = r != nullptr ? r : &fresh;
  reply->target = o->sender;
  reply->sender = o->target.isEmpty() ? getSpecifier() : o->target;
  reply->responseRequest = "";
  reply->timeout = 0;
  if (o->version.isEmpty()) {
    reply->type = o->type;
    VortelTalkContext* context = getContext();
    reply->serialNumber = context != nullptr ? context->nextSerialNumber() : o->serialNumber;
  } else {
    reply->serialNumber = o->serialNumber;
    reply->type = kind;
  }
  return send(reply, false, 0, nullptr);
}

// The result reply copies the whole request, marks the request's serial as the one it answers, and
// carries text as its body.
bool PrivateData::sendResult(const Message* o, const char* text) {
  Message copy(*o);
  copy.resultSerial = static_cast<int>(o->serialNumber);
  copy.body = text != nullptr ? text : "";
  return sendReply(o, "Result", &copy);
}

// Always returns false, so callers can return its value directly. The error reply carries the
// request's serial, and code in Error-Code. When a wait is asked and an Error handler still waits
// for that serial, it also waits for that reply before logging text as the event.
bool PrivateData::sendError(const Message* o, const char* text, long code, int64_t waitSeconds) {
  Message error;
  error.errorSerial = static_cast<int>(o->serialNumber);
  error.body = text != nullptr ? text : "";
  error.setHeaderSigned("Error-Code", code);
  sendReply(o, "Error", &error);
  if (waitSeconds > 0 && findHandler("Error", static_cast<int>(o->serialNumber), nullptr) != nullptr) {
    waitForReply(o, waitSeconds);
  }
  logMessageEvent(text, o, kLogWithoutBody);
  return false;
}

// Pumps messages itself while waiting, so the reply can be read and dispatched on this thread.
// Returns true as soon as no handler is left for the serial, and false after seconds, or at once
// when seconds is 0 or less.
bool PrivateData::waitForReply(const Message* m, int64_t seconds) {
  if (seconds <= 0) return false;
  const double limit = getMonotonicMs() + static_cast<double>(seconds) * 1000.0;
  while (getMonotonicMs() < limit) {
    VortelTalk::pump(3, nullptr);
    if (findHandler("", static_cast<int>(m->serialNumber), nullptr) == nullptr) return true;
    sleepMs(100);
  }
  return false;
}

// Works through the outgoing queue once. Expired messages go first; each remaining one is written
// if its target has not failed in this pass. The rest are aged and queued again in their order.
// After one failed write, every later message to that target is set aside unwritten, so none
// overtakes an earlier one. Messages that have no stream or cannot be turned into text are
// dropped.
bool PrivateData::sendQueued() {
  if (outgoing.isEmpty()) return false;
  // One pass at a time, and no send meanwhile, so that queued messages keep
  // their order and new ones stay behind them.
  std::unique_lock<std::recursive_mutex> pass(sendMutex_, std::try_to_lock);
  // A pass or send holding the mutex on another thread makes this call return at once instead of
  // waiting.
  if (!pass.owns_lock()) return false;
  outgoing.expire();
  QoVector<Message> aside;
  QoVector<QoString> failed;
  const auto hasFailed = [&failed](const QoString& target) {
    for (int i = 0; i < failed.count(); ++i) {
      if (*failed.at(i) == target) return true;
    }
    return false;
  };
  while (Message* m = outgoing.dequeue(-1)) {
    QoString text;
    if (!hasStream() || !m->toString(text)) {
      delete m;
      continue;
    }
    if (!hasFailed(m->target)) {
      if (writeToMailslot(m->target.c_str(), text, kWriteWaitMs)) {
        logMessageEvent("SEND ENQUEUED MESSAGE", m, kLogWithoutBody);
        delete m;
        continue;
      }
      failed.push(new QoString(m->target));
    }
    MessageQueue::ageForRetry(m);
    logMessageEvent("REQUEUED MESSAGE ", m, kLogWithoutBody);
    aside.push(m);
  }
  for (int i = 0; i < aside.count(); ++i) {
    // Ownership passes back to the queue.
    outgoing.enqueue(std::unique_ptr<Message>(aside.at(i)));
  }
  while (failed.count() > 0) delete failed.removeAt(failed.count() - 1);
  return false;
}

// Reads everything the stream holds into the incoming queue. If dispatchIt, it then takes one
// message for key and dispatches it. Returns true only when a message was taken and handled;
// reading alone returns false.
bool PrivateData::processIncoming(int key, bool dispatchIt) {
  incoming.expire();
  if (!hasIncoming()) return false;
  {
    std::lock_guard<std::recursive_mutex> reading(readMutex_);
    {
      ObjectLock lock(this);
      // readMessage fills the stream's text, which readStream then takes and parses until nothing
      // is left.
      if (stream_ != nullptr) stream_->readMessage();
    }
    while (readStream()) {
    }
  }
  if (!dispatchIt) return false;
  if (incoming.isEmpty()) return false;
  Message* m = incoming.dequeue(key);
  if (m == nullptr) return false;
  // A message without a target is dropped unhandled.
  if (m->target.isEmpty()) {
    delete m;
    return false;
  }
  // A message that fails verification gets its error reply and nothing else:
  // no acknowledgement, and no say over our pending requests.
  const bool rejected = MessageGlobals::verifyEnabled() && m->isRejected();
  dispatch(m);
  if (!rejected) {
    const QoString own = getSpecifier();
    // A reply without sender, or from this endpoint to itself, clears handlers of any peer;
    // otherwise only handlers expecting this sender are cleared.
    const char* peer = peerOf(m, own);
    const QoString name = incoming.getName();
    const char* logEvent = nullptr;
    const char* forwardEvent = nullptr;
    if (m->type == "Processed") {
      dropSerial(static_cast<int>(m->serialNumber), peer);
      logEvent = "PROCESSED CLEANUP";
      forwardEvent = "handled: Processed";
    } else if (m->type == "Error") {
      dropSerial(static_cast<int>(m->serialNumber), peer);
      logEvent = "PROCESSED ERROR";
      forwardEvent = "handled: error";
    } else if (m->type == "Timeout") {
      dropSerial(static_cast<int>(m->serialNumber), peer);
      logEvent = "PROCESSED TIMEOUT";
      forwardEvent = "handled: time out";
    } else if (m->type != "Ignore") {
      sendReply(m, "Processed", nullptr);
      logEvent = "PROCESSED INCOMING MESSAGE";
      forwardEvent = "processed";
    }
    if (logEvent != nullptr) logMessageEvent(logEvent, m, kLogWithoutBody);
    if (forwardEvent != nullptr) VortelTalkData::forwardMessageEvent(m, "FWDMESSAGES", name.c_str(), forwardEvent);
  }
  delete m;
  return true;
}

// Takes all unread text at once and parses it message by message. Ignore messages are discarded.
// Every other message gets a Received acknowledgement unless verification rejects it, then is
// logged and queued. Parsing stops when fromString makes no progress. Returns false only when
// there was nothing to read.
bool PrivateData::readStream() {
  std::lock_guard<std::recursive_mutex> reading(readMutex_);
  QoString text;
  {
    ObjectLock lock(this);
    if (stream_ == nullptr || stream_->isEmpty()) return false;
    text = stream_->takeText();
  }
  // One datagram at a time, and never past its end or an embedded NUL.
  const char* p = text.c_str();
  const char* end = p + text.length();
  const bool verify = MessageGlobals::verifyEnabled();
  while (p < end && *p != '\0') {
    auto m = std::make_unique<Message>();
    const char* next = m->fromString(p);
    if (next <= p) break;
    p = next;
    if (m->type == "Ignore") continue;
    if (!(verify && m->isRejected())) {
      Message ack;
      ack.receivedSerial = static_cast<int>(m->serialNumber);
      sendReply(m.get(), "Received", &ack);
    }
    logMessageEvent("RECEIVE", m.get(), kLogWithBody);
    incoming.enqueue(std::move(m));
  }
  return true;
}

// Works on a copy, so the handler may change it. A rejected message only gets error 53. The
// handler is the best match for type, serial and peer, or else the catch-all Quorvel one.
void PrivateData::dispatch(const Message* m) {
  Message c(*m);
  if (c.isEmptyQuorvel()) return;
  if (MessageGlobals::verifyEnabled() && m->isRejected()) {
    sendError(&c, "ERROR: MESSAGE REJECTED", 53, 0);
    return;
  }
  const QoString own = getSpecifier();
  MsgHandler* handler;
  {
    ObjectLock lock(this);
    handler = findHandler(c.type.c_str(), static_cast<int>(c.serialNumber), peerOf(&c, own));
    if (handler == nullptr) handler = findHandler("Quorvel", -1, nullptr);
    // Held while it runs: the handler may be removed meanwhile, even by its
    // own handle, and is freed only when it has returned.
    if (handler != nullptr) handler->retain();
  }
  if (handler == nullptr) return;
  if (c.type == "Received") {
    c.receivedSerial = 2;
    c.type = "Quorvel";
  } else if (c.type == "Result") {
    c.resultSerial = 3;
    c.type = "Quorvel";
  } else if (c.type == "Error") {
    c.errorSerial = 4;
    c.type = "Quorvel";
  }
  try {
    // The handler code is taken from the unaltered message m.
    const int code = VortelTalk::getHandlerCode(m);
    const int handlerSerial = handler->getSerial();
    QoString result;
    const int outcome = handler->handle(code, &c, &result);
    if (m->serialNumber != 0xFFFFFFFFu && handlerSerial == static_cast<int>(m->serialNumber)) {
      // A handler for one serial serves one reply.
      deleteHandler(handler);
    }
    // Outcome 0 means success, and a requested Result carries the handler's text. Any other
    // outcome goes back as the error code, with that text.
    if (outcome == 0 && c.responseRequest.contains("Result")) {
      sendResult(&c, result.c_str());
    } else if (outcome != 0 && c.responseRequest.contains("Error")) {
      sendError(&c, result.c_str(), outcome, 0);
    }
  } catch (...) {
    // An exception from the handler becomes error -29 when the sender asked for errors. The retain
    // taken above is dropped either way.
    if (c.responseRequest.contains("Error")) sendError(&c, "Exception", -29, 0);
  }
  handler->release();
}

// Writes lines of the form path;flag;label;value;. First comes the endpoint at path/specifier,
// then its incoming and outgoing queues, each followed by its count, then its handlers with each
// one's serial. Example: with path "/x" and specifier s, the first line is "/x/s;1;s;", and a
// Quorvel/-1 handler gives "/x/s/handler/Quorvel;0;Quorvel;for all messages;".
void PrivateData::getDiagnostics(QoString& out, const char* path) const {
  const QoString specifier = getSpecifier();
  QoString a(path != nullptr ? path : "");
  a.append('/').append(specifier);
  out.append(a).append(";1;").append(specifier).append(';');
  VortelTalkContext* context = getContext();
  VortelTalk* self = owner();
  if (context != nullptr && self != nullptr && context->getMain() == self) {
    // Marks the main endpoint and notes when an endpoint, not init, started the context.
    out.append(VortelTalkContext::startedByEndpoint() ? "(main, init() hasn't been called)" : "(main)");
  }
  out.append(";\n");
  const auto queueLines = [&](const MessageQueue& queue, const char* suffix, const char* label) {
    QoString p(a);
    p.append(suffix);
    const int n = queue.getDiagnostics(out, p.c_str());
    out.append(p).append(";1;").append(label).append(';').appendNumber(static_cast<uint32_t>(n)).append(";\n");
  };
  queueLines(incoming, "/in", "Incoming");
  queueLines(outgoing, "/out", "Outgoing");
  ObjectLock lock(this);
  out.append(a).append("/handler;1;Handler;").appendNumber(static_cast<uint32_t>(handlers_.count())).append(";\n");
  for (int i = 0; i < handlers_.count(); ++i) {
    MsgHandler* h = handlers_.at(i);
    const QoString type = h->getType();
    out.append(a).append("/handler/").append(type).append(";0;").append(type).append(';');
    const int serial = h->getSerial();
    if (serial == -1) out.append("for all messages");
    else out.append("for only msg #").appendNumber(static_cast<uint32_t>(serial));
    out.append(";\n");
  }
}

}  // namespace VortelTalkData

// ---- VortelTalk ----

VortelTalk::VortelTalk(const char* specifier, MsgHandler* handler, bool autoInit, VortelTalkContext* context)
    : d_(nullptr) {
  // Waits for an asynchronous set-up first, so the context it makes exists before the endpoint
  // looks for one.
  waitForSetup();
  // With autoInit and no context given or current, the endpoint starts one itself and records
  // that, so leaveContext deletes it when the last endpoint goes.
  if (autoInit && context == nullptr && VortelTalkContext::get() == nullptr) {
    init(specifier, true);
    if (VortelTalkContext::get() != nullptr) VortelTalkContext::setStartedByEndpoint(true);
  }
  Specifier canonical(specifier, true);
  canonical.setName(canonical.getName().c_str());  // rebuilds the parts in their order
  VortelTalkContext* current = VortelTalkContext::get();
  // A context equal to the current one is stored as null, so the endpoint follows whatever context
  // is current later.
  d_ = new PrivateData(this, context == current ? nullptr : context, canonical.c_str());

  const QoString opened = d_->getSpecifier();
  const Specifier openedSpec(opened.c_str(), false);
  // An endpoint opened with an instance registers the application path of its instance-less
  // specifier. It remembers whether that worked, so the destructor unregisters only then.
  if (!openedSpec.getInstance().isEmpty()) {
    Specifier plain(openedSpec);
    plain.setInstance("");
    const QoString path = plain.getAppPath(plain.c_str());
    if (!path.isEmpty()) d_->setRegistered(openedSpec.registerApp(path.c_str()));
  }

  VortelTalkContext* owner = context != nullptr ? context : current;
  if (owner != nullptr) {
    owner->addEndpoint(this);
    // autoInit also makes this endpoint its context's main endpoint.
    if (autoInit) owner->setMain(this);
  }
  // Queue names are /messages/<specifier without group>/<specifier>/in and /out.
  const QoString base = VortelTalkData::withoutGroupText(opened);
  QoString in("/messages/");
  in.append(base).append('/').append(opened);
  QoString out(in);
  in.append("/in");
  out.append("/out");
  d_->incoming.setName(in.c_str());
  d_->outgoing.setName(out.c_str());
  // The handler is added before attach, so attach sees the endpoint already holding it.
  if (handler != nullptr) {
    setHandler(handler);
    handler->attach(this);
  }
}

// Unregisters first, then leaves the context while the data still knows it, closes the stream and
// handlers, and drops the endpoint's reference. Calls still running through CoreRef keep the data
// alive until they return.
VortelTalk::~VortelTalk() {
  ObjectLock lock(this);
  if (d_->isRegistered()) Specifier(d_->getSpecifier().c_str(), true).unregisterApp(false);
  if (!d_->isDetached()) leaveContext();
  d_->close();
  d_->release();
}

// Under the context's lock the endpoint gives up being main and leaves. The context is deleted
// only when an endpoint started it and none is left. Detaching afterwards keeps getContext from
// falling back to another current context.
void VortelTalk::leaveContext() {
  VortelTalkContext* context = d_->getContext();
  if (context == nullptr) return;
  bool deleteContext;
  {
    ObjectLock lock(context);
    if (context->getMain() == this) context->setMain(nullptr);
    context->removeEndpoint(this);
    deleteContext = VortelTalkContext::startedByEndpoint() && context->endpointCount() == 0;
  }
  d_->detachFromContext();
  if (deleteContext) {
    VortelTalkContext::setStartedByEndpoint(false);
    delete context;
  }
}

QoString VortelTalk::getSpecifier() const { return d_->getSpecifier(); }
bool VortelTalk::setSpecifier(const char* name) { return d_->setSpecifier(name); }
VortelTalkContext* VortelTalk::getContext() const { return d_->getContext(); }

MsgHandler* VortelTalk::findHandler(const char* type, int serial, const char* peer) const {
  return d_->findHandler(type, serial, peer);
}

MsgHandler* VortelTalk::addHandler(MsgHandler* handler) { return d_->addHandler(handler); }

// Unlike addHandler, this releases the replaced handler itself.
void VortelTalk::setHandler(MsgHandler* handler) {
  MsgHandler* replaced = d_->addHandler(handler);
  if (replaced != nullptr) replaced->release();
}

MsgHandler* VortelTalk::removeHandler(const char* type, int serial, const char* peer) {
  return d_->removeHandler(type, serial, peer);
}

bool VortelTalk::deleteHandler(MsgHandler* handler) { return d_->deleteHandler(handler); }
bool VortelTalk::dropSerial(int serial, const char* peer) { return d_->dropSerial(serial, peer); }
int VortelTalk::handlerCount() const { return d_->handlerCount(); }
bool VortelTalk::hasIncoming() const { return d_->hasIncoming(); }
bool VortelTalk::hasOutgoing() const { return d_->hasOutgoing(); }
int VortelTalk::getDescriptor() const { return d_->descriptor(); }

bool VortelTalk::send(Message* message, bool allowLaunch, int64_t waitSeconds, const char* launchParams) {
  // Each call holds its own reference to the data for its whole run, so the data stays alive even
  // while the destructor runs.
  CoreRef keep(CoreRef::retain(d_));
  return keep->send(message, allowLaunch, waitSeconds, launchParams);
}

bool VortelTalk::sendReply(const Message* request, const char* kind, Message* reply) {
  CoreRef keep(CoreRef::retain(d_));
  return keep->sendReply(request, kind, reply);
}

bool VortelTalk::sendResult(const Message* request, const char* text) {
  CoreRef keep(CoreRef::retain(d_));
  return keep->sendResult(request, text);
}

bool VortelTalk::sendError(const Message* request, const char* text, long code, int64_t waitSeconds) {
  CoreRef keep(CoreRef::retain(d_));
  return keep->sendError(request, text, code, waitSeconds);
}

bool VortelTalk::waitForReply(const Message* message, int64_t seconds) {
  CoreRef keep(CoreRef::retain(d_));
  return keep->waitForReply(message, seconds);
}

bool VortelTalk::sendQueued() {
  CoreRef keep(CoreRef::retain(d_));
  return keep->sendQueued();
}

bool VortelTalk::processIncoming(int key, bool dispatchIt) {
  CoreRef keep(CoreRef::retain(d_));
  return keep->processIncoming(key, dispatchIt);
}

bool VortelTalk::readStream() {
  CoreRef keep(CoreRef::retain(d_));
  return keep->readStream();
}

void VortelTalk::dispatch(const Message* message) {
  CoreRef keep(CoreRef::retain(d_));
  keep->dispatch(message);
}

void VortelTalk::getDiagnostics(QoString& out, const char* path) const { d_->getDiagnostics(out, path); }

// Pointers into the data, valid only while the endpoint lives.
VortelTalkData::MessageQueue* VortelTalk::incomingQueue() const { return &d_->incoming; }
VortelTalkData::MessageQueue* VortelTalk::outgoingQueue() const { return &d_->outgoing; }

// Maps a message to its handler code. Quorvel and Debug messages give 2, 3 or 4 when they carry a
// received, result or error serial (checked in that order), and 1 otherwise. The plain reply types
// give 2 to 7; anything else, and null, gives 0. Example: a Quorvel message with resultSerial 5
// and the other two -1 gives 3.
int VortelTalk::getHandlerCode(const Message* m) {
  if (m == nullptr) return 0;
  const QoString& type = m->type;
  if (type == "Quorvel" || type == "Debug") {
    if (m->receivedSerial != -1) return 2;
    if (m->resultSerial != -1) return 3;
    if (m->errorSerial != -1) return 4;
    return 1;
  }
  if (type == "Received") return 2;
  if (type == "Result") return 3;
  if (type == "Error") return 4;
  if (type == "Timeout") return 5;
  if (type == "Log") return 6;
  if (type == "Idle") return 7;
  return 0;
}

}  // namespace QvObjects
