// The launcher's side of inter-application messaging, as the start-up code
// sees it: start and stop, the timer's pump, the two direct sends and the
// wait for the outgoing queue. The free functions go to the process's
// messaging, which makeLauncherMessaging() creates; tests put a recording
// fake in its place.
#pragma once

#include <QString>
#include <memory>

class LauncherMessaging {
 public:
  virtual ~LauncherMessaging() = default;
  virtual void startMessaging() = 0;
  virtual void stopMessaging() = 0;
  virtual bool pumpMessages() = 0;
  // Send a script to the organizer or the editor, starting it when needed.
  // Only a thrown exception counts as a failed launch.
  virtual void sendToOrganizer(const QString& script) = 0;
  virtual void sendToEditor(const QString& script) = 0;
  virtual bool waitForOutgoingQueue() = 0;
  // Tells a running editor that new content arrived. Until the launcher's
  // scripted sends exist this only says so on the debug output.
  virtual void notifySnackInstalled();
  // Whether the suite's other applications run. Until the messaging library
  // answers probes these say so on the debug output and answer false.
  virtual bool isOrganizerRunning();
  virtual bool isEditorRunning();
  virtual bool isVideoEditorRunning();
  virtual bool isSyncAgentRunning();
  // A script for the sibling video product, sent through the launcher's own
  // script engine; the evaluation's result.
  virtual QString sendScriptToVideoEditor(const QString& script);
  // A text for the sync agent, only when it runs; restartSyncAgent sends
  // "RESTART".
  virtual void sendToSyncAgent(const QString& text);
  virtual void restartSyncAgent();
};

// Creates the process's messaging. Until the messaging library is part of
// the launcher this is a stand-in that only reports what would be sent.
std::unique_ptr<LauncherMessaging> makeLauncherMessaging();

LauncherMessaging& launcherMessaging();
void setLauncherMessaging(std::unique_ptr<LauncherMessaging> messaging);

void startMessaging();
// Never throws.
void stopMessaging();
bool pumpMessages();
void sendToOrganizer(const QString& script);
void sendToEditor(const QString& script);
bool waitForOutgoingQueue();
void notifySnackInstalled();
bool isOrganizerRunning();
bool isEditorRunning();
bool isVideoEditorRunning();
bool isSyncAgentRunning();
QString sendScriptToVideoEditor(const QString& script);
void sendToSyncAgent(const QString& text);
void restartSyncAgent();
