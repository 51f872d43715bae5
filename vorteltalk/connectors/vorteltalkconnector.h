// The registry of installed applications (the "connector"): which
// applications are installed, where, how they are grouped, which message
// protections they want, and how to start them. One connector serves the
// whole process.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qolock.h"
#include "vorteltalk/base/qostring.h"

namespace QvObjects {

class VortelTalkContext;

class VortelTalkConnector : public QoLockable {
 public:
  ~VortelTalkConnector() override = default;

  // The preferred application of the requester's group for a target.
  virtual QoString resolveGroupRequest(const char* requester, const char* target, const char* group) = 0;
  // The group of a specifier; its group version goes to groupVersion.
  virtual QoString groupForSpecifier(const char* specifier, QoString* groupVersion) = 0;
  // True when the application list can be loaded.
  virtual bool isValid() = 0;
  // Starts the application of a specifier; true when it was started.
  virtual bool launch(const char* specifier, const char* params, bool normalWindow, VortelTalkContext* context) = 0;
  // The installed applications, in the connector's order.
  virtual int count() = 0;
  // -1: the owner's specifier; else the specifier at the index.
  virtual QoString specifierAt(int index) = 0;
  virtual QoString path(const char* specifier, const char* caller) = 0;
  virtual bool messageAuthentication(const char* specifier) = 0;
  virtual bool messageDigest(const char* specifier) = 0;
  virtual bool setProcessId(const char* specifier, uint32_t processId) = 0;
  virtual uint32_t processId(const char* specifier) = 0;
  virtual bool addApp(const char* specifier, const char* path, int first, int second, bool flag) = 0;
  virtual bool removeApp(const char* specifier, const char* second) = 0;
  virtual QoString name() = 0;
  // Reloads the list; true when it loaded (and, probing, found something).
  virtual bool refresh(bool probe) = 0;
  // Appends the connector's diagnostics tree under base.
  virtual void getDiagnostics(QoString& out, const char* base);
};

// The process-wide connector slot.
VortelTalkConnector* getConnector();
// Installs a connector (deleting the previous one); refused after
// termConnector, and then the given connector is deleted. True when
// installed.
bool setConnector(VortelTalkConnector* connector);
// Creates the default connector when there is none. True.
bool initConnector(const char* ownSpecifier);
// Deletes the connector; nothing can be installed afterwards.
void termConnector();
// Allows installing again after termConnector (a new start of the library).
void resetConnectorSlot();

// How the library makes its default connector: installed by the code that
// knows the connector kinds. Without a factory there is no default.
using ConnectorFactory = VortelTalkConnector* (*)(const char* ownSpecifier, const char* name);
void setConnectorFactory(ConnectorFactory factory);
ConnectorFactory getConnectorFactory();

}  // namespace QvObjects
