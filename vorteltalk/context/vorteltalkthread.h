// The background thread of a context: between the application's pumps it
// moves datagrams into the endpoints' incoming queues and writes their queued
// messages (never dispatching), and answers key probes on its "#thread"
// endpoint from a small key store.
#pragma once

#include <atomic>
#include <cstdint>

#include "vorteltalk/base/qostring.h"
#include "vorteltalk/base/qovector.h"
#include "vorteltalk/base/thread.h"

namespace QvObjects {

class InterAppStream;
class VortelTalkContext;

class VortelTalkThread : public Thread {
 public:
  class PingData : public QoHeap {
   public:
    QoString key;
    QoString value;
    int64_t deadline = 0;  // seconds since 1970; 0 = none
  };

  VortelTalkThread(VortelTalkContext* context, const char* ownSpecifier);
  ~VortelTalkThread() override;

  int run() override;
  // Asks the thread to end and waits for it; true when it ended in time.
  bool stop();

  bool setPingData(const char* key, const char* value);
  QoString getPingData(const char* key) const;
  bool setPingTimeout(const char* key, int64_t seconds);
  void expirePingData();
  QoString getEndpointName() const;
  QoString sendEchoRequest(const char* target, const char* key, int64_t seconds, const char* body);
  void getDiagnostics(QoString& out, const char* base) const;

  // How long stop waits (the join limit unless changed).
  void setStopLimitMs(unsigned ms) { stopLimitMs_ = ms; }

 private:
  void pumpOnce();
  void answerProbes();
  int findKey(const char* key) const;

  std::atomic<bool> stopFlag_{false};
  QoString endpointName_;
  InterAppStream* stream_ = nullptr;
  VortelTalkContext* context_;
  QoVector<PingData> keys_;
  unsigned stopLimitMs_ = kJoinLimitMs;
};

// name, "_" + instance, "-" + version, "-" + locale, then "#thread".
QoString makeThreadEndpointName(const char* specifier);
// The current context's thread, or null.
VortelTalkThread* currentThreadObject();

}  // namespace QvObjects
