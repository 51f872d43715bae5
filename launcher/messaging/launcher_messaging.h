// The launcher's side of inter-application messaging: start and stop, the
// timer's pump, the probes whether the suite's other applications run, the
// sends to them and the wait for the outgoing queue. The free functions go
// to the process's messaging, which makeLauncherMessaging() creates (the
// messaging library inside the launcher's script engine); tests put a
// recording fake in its place.
#pragma once

#include <QString>
#include <memory>
#include <string>

namespace QvScript {
class Engine;
}
namespace QvObjects {
class VortelTalk;
}

// The applications the launcher talks to. The version is a fixed text here,
// not the version resource's.
std::string syncAgentSpecifier();
std::string organizerSpecifier();
std::string editorSpecifier();
std::string launcherSpecifier();
std::string videoEditorSpecifier();

// The scripted sends' script: %1 the target specifier, %2 the body.
extern const char* const scriptedSendTemplate;

// The interface; its defaults do nothing and answer "not running", so a
// test's fake overrides only what it watches.
class LauncherMessaging {
 public:
  virtual ~LauncherMessaging() = default;
  virtual void startMessaging() {}
  virtual void stopMessaging() {}
  // After startMessaging: why the launcher's endpoint has no mailslot, so
  // that it can neither hear nor reach the other applications; "" when it
  // has one.
  virtual std::string mailslotFailure() { return {}; }
  virtual bool pumpMessages() { return false; }
  // Send a script to the organizer or the editor, starting it when needed.
  // True when the message was written or waits in the outgoing queue for
  // its target; false when the library refused it (the target is not
  // installed, cannot be started or cannot be reached).
  virtual bool sendToOrganizer(const QString&) { return false; }
  virtual bool sendToEditor(const QString&) { return false; }
  // Writes what is queued, then waits up to 240 x 250 ms for the outgoing
  // queue to empty; false when messages are still queued at the end.
  virtual bool waitForOutgoingQueue() { return true; }
  // Tells a running editor that new content arrived.
  virtual void notifySnackInstalled();
  // Whether the suite's other applications run.
  virtual bool isOrganizerRunning() { return false; }
  virtual bool isEditorRunning() { return false; }
  virtual bool isVideoEditorRunning() { return false; }
  virtual bool isSyncAgentRunning() { return false; }
  // A script for the sibling video product, sent through the launcher's own
  // script engine; the evaluation's result.
  virtual QString sendScriptToVideoEditor(const QString&) { return {}; }
  // A script for the editor the same way, only when it runs.
  virtual void sendScriptToEditor(const QString&) {}
  // A text for the sync agent, only when it runs; restartSyncAgent sends
  // "RESTART".
  virtual void sendToSyncAgent(const QString&) {}
  virtual void restartSyncAgent();
};

// Creates the process's messaging: the messaging library, run inside the
// launcher's own script engine.
std::unique_ptr<LauncherMessaging> makeLauncherMessaging();

LauncherMessaging& launcherMessaging();
void setLauncherMessaging(std::unique_ptr<LauncherMessaging> messaging);

// The engine and the endpoint of the process's messaging once started (null
// before, and with a fake in place).
QvScript::Engine* launcherEngine();
QvObjects::VortelTalk* launcherEndpoint();

void startMessaging();
std::string mailslotFailure();
// Never throws: what it drops goes to the debug output.
void stopMessaging();
bool pumpMessages();
bool sendToOrganizer(const QString& script);
bool sendToEditor(const QString& script);
bool waitForOutgoingQueue();
void notifySnackInstalled();
bool isOrganizerRunning();
bool isEditorRunning();
bool isVideoEditorRunning();
bool isSyncAgentRunning();
QString sendScriptToVideoEditor(const QString& script);
void sendScriptToEditor(const QString& script);
void sendToSyncAgent(const QString& text);
void restartSyncAgent();
