// The per-process state of the messaging library: its endpoints, the main
// endpoint, the serial counter, the logging switch and the background thread.
#pragma once

#include <cstdint>
#include <memory>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"
#include "vorteltalk/endpoint/vorteltalk.h"

namespace QvObjects {

class VortelTalkThread;
class VortelTalkConnector;
using ConnectorRef = std::shared_ptr<VortelTalkConnector>;

class VortelTalkContext : public QoLockable {
 public:
  // Starts the background thread for the name (unless threads are off).
  explicit VortelTalkContext(const char* name);
  // Stops the thread, stops being current, deletes every endpoint.
  ~VortelTalkContext() override;
  VortelTalkContext(const VortelTalkContext&) = delete;
  VortelTalkContext& operator=(const VortelTalkContext&) = delete;

  // The current context (waits for a running set-up first).
  static VortelTalkContext* get();

  // Hands out the next serial number.
  uint32_t nextSerialNumber();
  uint32_t peekSerialNumber() const;

  void addEndpoint(VortelTalk* endpoint);
  void removeEndpoint(VortelTalk* endpoint);
  VortelTalk* endpointAt(int index) const;
  int endpointCount() const;
  VortelTalk* hasEndpoint(const VortelTalk* endpoint) const;
  VortelTalk* findEndpoint(const char* specifier) const;

  VortelTalk* getMain() const;
  void setMain(VortelTalk* endpoint);
  bool getLogging() const;
  void setLogging(bool on);
  VortelTalkThread* getThread() const;
  ConnectorRef getConnector() const;
  QoString getName() const;
  // Takes over another context's serial counter, endpoints and main endpoint.
  void merge(VortelTalkContext* other);
  void getDiagnostics(QoString& out, const char* path) const;

  // Endpoint state that another thread may use while the endpoint's owner
  // deletes it: each comes retained, and the caller releases it.
  VortelTalkData::PrivateData* retainCoreAt(int index) const;
  VortelTalkData::PrivateData* retainCoreOf(const char* specifier) const;
  VortelTalkData::PrivateData* retainMainCore() const;

  // Whether new contexts start their background thread (on by default).
  static void setBackgroundThreadsEnabled(bool on);
  // Set when an endpoint started the library; its last endpoint then ends it.
  // Cleared whenever the library ends (no context is current any more).
  static bool startedByEndpoint();
  static void setStartedByEndpoint(bool on);

 private:
  friend bool setCurrentContext(VortelTalkContext* context);

  VortelTalkThread* thread_ = nullptr;
  uint32_t serialCounter_;
  QoVector<VortelTalk> endpoints_;
  VortelTalk* main_ = nullptr;
  bool logging_ = false;
};

// Makes context current: the old current context hands its endpoints and
// serial counter to it and is deleted (with its endpoints when context is
// null).
bool setCurrentContext(VortelTalkContext* context);

}  // namespace QvObjects
