// One messaging endpoint of an application: a named mailslot through which
// other processes reach it, an incoming and an outgoing queue, and message
// handlers. Also the library's process-wide entry points.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qo_lock.h"
#include "vorteltalk/base/qo_string.h"

namespace RiRuru {
class String;
class FileSpec;
class FileFilter;
}  // namespace RiRuru

namespace QvScript {
class Engine;
class ScriptContainer;
}  // namespace QvScript

namespace QvObjects {

class VortelTalkContext;
class MessageHeader;
class Message;
class Specifier;

namespace VortelTalkData {
class PrivateData;
class MessageQueue;
}  // namespace VortelTalkData

class VortelTalk : public QoLockable {
 public:
  // The message and specifier classes live in their own layers below the
  // endpoint; these are the names the library's users know them by.
  using Header = MessageHeader;
  using Message = QvObjects::Message;
  using Specifier = QvObjects::Specifier;
  class MsgHandler;

  // Opens the endpoint for a specifier (resolved and rebuilt in canonical
  // form). With autoInit and no context anywhere, starts the library first
  // and becomes the main endpoint. A handler given here is installed.
  explicit VortelTalk(const char* specifier, MsgHandler* handler = nullptr, bool autoInit = false,
                      VortelTalkContext* context = nullptr);
  ~VortelTalk() override;
  VortelTalk(const VortelTalk&) = delete;
  VortelTalk& operator=(const VortelTalk&) = delete;

  // The stream's name; "" without a stream.
  QoString getSpecifier() const;
  bool setSpecifier(const char* name);
  // The endpoint's context, or the current one.
  VortelTalkContext* getContext() const;

  // Handlers. The endpoint owns the handlers in its list. A handler for one
  // serial is bound to the peer the request went to, so a reply matches only
  // when it comes from that peer (or from this endpoint itself); peer null
  // matches every handler.
  MsgHandler* findHandler(const char* type, int serial, const char* peer = nullptr) const;
  // Installs handler and returns the one of the same type and serial that it
  // replaces (the caller releases it), or null.
  MsgHandler* addHandler(MsgHandler* handler);
  // addHandler, releasing the replaced handler.
  void setHandler(MsgHandler* handler);
  // Takes the handler found for (type, serial) out of the list; the caller
  // releases it.
  MsgHandler* removeHandler(const char* type, int serial, const char* peer = nullptr);
  // Takes that very handler out and releases it; true when it was there.
  bool deleteHandler(MsgHandler* handler);
  // Releases every handler of the serial (for peer, when given) and removes
  // the serial's watchdog; true when a handler went.
  bool dropSerial(int serial, const char* peer = nullptr);
  int handlerCount() const;

  bool hasIncoming() const;
  bool hasOutgoing() const;
  // The descriptor that turns readable when a message reaches this endpoint,
  // for an event loop to watch and pump on; -1 when it has no stream. It
  // stays valid until the endpoint is closed or takes another name.
  int getDescriptor() const;

  // Sending and replying. A message given to these stays the caller's.
  bool send(Message* message, bool allowLaunch, int64_t waitSeconds, const char* launchParams);
  bool sendReply(const Message* request, const char* kind, Message* reply);
  bool sendResult(const Message* request, const char* text);
  bool sendError(const Message* request, const char* text, long code, int64_t waitSeconds);
  bool waitForReply(const Message* message, int64_t seconds);
  bool sendQueued();

  // Receiving.
  bool processIncoming(int key, bool dispatch);
  bool readStream();
  void dispatch(const Message* message);

  void getDiagnostics(QoString& out, const char* path) const;

  // The queues, for the library's own threads and tests.
  VortelTalkData::MessageQueue* incomingQueue() const;
  VortelTalkData::MessageQueue* outgoingQueue() const;
  VortelTalkData::PrivateData* privateData() const { return d_; }

  // The handler code of a message: 1-7 by type and reply serials, 0 else.
  static int getHandlerCode(const Message* message);

  // ---- Process-wide entry points ----
  // Starts the library for the own specifier; false when a context exists.
  static bool init(const char* ownSpecifier, bool synchronous);
  // Ends the library; true when it was ended.
  static bool term();
  static VortelTalkContext* currentContext();
  static bool setContext(VortelTalkContext* context);
  static VortelTalk* getMain(VortelTalkContext* context = nullptr);
  static VortelTalk* findEndpoint(const char* specifier, VortelTalkContext* context = nullptr);
  // Starts the application of a specifier unless it runs; true when it runs
  // or was started.
  static bool launch(const char* target, const char* params, bool background, VortelTalkContext* context = nullptr);
  // One pass over every endpoint: flag 1 handles incoming messages, flag 2
  // sends queued ones. True when an endpoint handled or wrote a message.
  static bool pump(int flags, VortelTalkContext* context = nullptr);
  static QoString getLaunchParams();
  // Asks the background thread of a target for a key; the answer text.
  static QoString ping(const char* target, const char* key, int64_t seconds, const char* body = nullptr);
  static QoString getOwnSpecifier();
  // Selects the installed-applications connector by name ("" and "default"
  // stand for "PCD"); "refresh" empties the current one's cache and
  // "removeAll" asks it to remove every record.
  static bool selectConnector(const char* name);
  // Refreshes the connector (selecting the default one when there is none);
  // the refresh's result.
  static bool updateConnectorCache(bool probe);
  // Connector pass-throughs.
  static int getAppCount();
  static QoString getAppSpecifier(int index);
  static QoString getDisplayName(const char* name, const char* version, const char* locale);
  static void bringToFront(const char* specifier, VortelTalkContext* context = nullptr);
  // The diagnostics tree of the context, its thread, every endpoint and the
  // connector; formatted, the readable report. Empty without a context.
  static void getDiagnosticsReport(QoString& out, bool formatted);

  // ---- Script classes ----
  // Defined by the script layer (target vorteltalk_script), which callers
  // that use them link; the messaging core itself never calls them.
  // Starts the library for the specifier unless a context exists and
  // registers the script classes; true.
  static bool registerScriptClasses(const RiRuru::String& specifier, bool synchronous);
  // Takes the classes away and ends the library, when registration started it.
  static bool unregisterScriptClasses();
  // Compiles the start-up scripts (or one file) into a container; 0, or the
  // first compile error's code.
  static int compileScripts(const RiRuru::String& specifier, QvScript::ScriptContainer* container,
                            const RiRuru::FileSpec* file, RiRuru::FileFilter* filter);
  // Compiles as compileScripts does and runs the result in the engine.
  static int runScripts(const RiRuru::String& specifier, QvScript::Engine* engine, const RiRuru::FileSpec* file,
                        RiRuru::FileFilter* filter);

  // The most messages one pump handles for one endpoint, so that a flood
  // cannot hold the handling thread.
  static constexpr int kMaxMessagesPerPump = 100;

 private:
  void leaveContext();

  VortelTalkData::PrivateData* d_;
};

}  // namespace QvObjects
