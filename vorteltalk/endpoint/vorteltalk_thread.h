// The background thread of a context: between the application's pumps it
// moves datagrams into the endpoints' incoming queues and writes their queued
// messages (never dispatching), answers the probes of other applications on
// its "#thread" endpoint from a small key store, and estimates whether the
// application still pumps its messages.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"
#include "vorteltalk/base/thread.h"
#include "vorteltalk/endpoint/msg_handler.h"
#include "vorteltalk/specifier/specifier.h"

namespace QvObjects {

class InterAppStream;
class VortelTalkContext;

class VortelTalkThread : public Thread {
 public:
  class PingData : public QoHeap {
   public:
    PingData() = default;
    PingData(const PingData&) = delete;
    PingData& operator=(const PingData&) = delete;
    // Lets go of the handler.
    ~PingData() override;

    QoString key;
    QoString value;
    VortelTalk::MsgHandler* handler = nullptr;  // one reference held
    int64_t deadline = 0;                       // seconds since 1970; 0 = none
  };

  // Stores the plain echo and "IDLE", and installs the handlers of "MAIN",
  // "LAUNCHED", "DIAGNOSTICS" and "INFO".
  VortelTalkThread(VortelTalkContext* context, const char* ownSpecifier);
  ~VortelTalkThread() override;

  int run() override;
  // Asks the thread to end and waits for it; true when it ended in time.
  bool stop();

  // The key store. Keys compare exactly; the first entry of a key counts.
  // An empty value removes the key; "STATUS" feeds the busy estimate.
  bool setPingData(const char* key, const char* value);
  // The value; for "STATUS" "BUSY" when the application has not pumped for
  // more than ten times its usual pause.
  QoString getPingData(const char* key) const;
  // Installs a handler for a key (the key then holds itself as value when it
  // had none), letting go of the one it replaces. The store takes the
  // caller's reference.
  bool setPingHandler(const char* key, VortelTalk::MsgHandler* handler);
  // The key's handler with a reference for the caller (release it), or null.
  VortelTalk::MsgHandler* retainPingHandler(const char* key) const;
  bool hasPingHandler(const char* key) const;
  bool setPingTimeout(const char* key, int64_t seconds);
  void expirePingData();
  QoString getEndpointName() const;
  // Asks a target's thread for a key with a random serial number;
  // "NOINTERAPPSTREAM" without the process-wide stream.
  QoString sendEchoRequest(const char* target, const char* key, int64_t seconds, const char* body);
  // Sends an answer to a probe from the thread's endpoint; dropped when it
  // cannot be written.
  void sendEchoReply(const Message& probe, const char* answer);
  void getDiagnostics(QoString& out, const char* base) const;

  // The busy estimate's state (milliseconds).
  double averagePause() const;
  double lastMark() const;

  // How long stop waits (the join limit unless changed).
  void setStopLimitMs(unsigned ms) { stopLimitMs_ = ms; }

 private:
  void pumpOnce();
  void answerProbes();
  int findKey(const char* key) const;
  void markStatus(const char* value);

  std::atomic<bool> stopFlag_{false};
  QoString endpointName_;
  InterAppStream* stream_ = nullptr;
  VortelTalkContext* context_;
  QoVector<PingData> keys_;
  double averagePause_ = 0;
  double lastMark_ = 0;
  unsigned stopLimitMs_ = kJoinLimitMs;
};

// The handlers of the thread's keys. Each holds the context and the thread.
class ThreadMsgHandler : public VortelTalk::MsgHandler {
 public:
  ThreadMsgHandler(VortelTalkContext* context, VortelTalkThread* thread) : context_(context), thread_(thread) {}

 protected:
  VortelTalkContext* context_;
  VortelTalkThread* thread_;
};

// Answers probes: key questions from the store or a key's handler, and the
// forward requests "FWDMESSAGES", "FWDLOGS" and "FWDERRORS" + "=" + target.
class ThreadMainMsgHandler : public ThreadMsgHandler {
 public:
  using ThreadMsgHandler::ThreadMsgHandler;
  int handle(int code, Message* message, QoString* answer) override;
  QoString getType() override { return QoString("Quorvel"); }
};

// Forgets the launch parameters kept for the prober, which has now started.
class ThreadLaunchedMsgHandler : public ThreadMsgHandler {
 public:
  using ThreadMsgHandler::ThreadMsgHandler;
  int handle(int code, Message* message, QoString* answer) override;
  QoString getType() override { return QoString("LAUNCHED"); }
};

// Answers with the readable diagnostics report in the body.
class ThreadDiagnosticsMsgHandler : public ThreadMsgHandler {
 public:
  using ThreadMsgHandler::ThreadMsgHandler;
  int handle(int code, Message* message, QoString* answer) override;
  QoString getType() override { return QoString("DIAGNOSTICS"); }
};

// Answers with the raw diagnostics tree of the sections the body names.
class ThreadInfoMsgHandler : public ThreadDiagnosticsMsgHandler {
 public:
  using ThreadDiagnosticsMsgHandler::ThreadDiagnosticsMsgHandler;
  int handle(int code, Message* message, QoString* answer) override;
  QoString getType() override { return QoString("INFO"); }
};

// Sits on the main endpoint and sends the message events handed to it on to
// a debugging peer as "Debug" messages, through the current context's main
// endpoint.
class ThreadForwardMsgHandler : public VortelTalk::MsgHandler {
 public:
  ThreadForwardMsgHandler(const char* key, const char* target) : key_(key), target_(target) {}
  int handle(int code, Message* message, QoString* answer) override;
  QoString getType() override { return key_; }
  QoString getTarget() const { return target_; }

 private:
  QoString key_;
  QoString target_;
};

// The current context's thread, or null.
VortelTalkThread* currentThreadObject();

}  // namespace QvObjects
