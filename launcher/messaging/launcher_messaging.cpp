#include "launcher/messaging/launcher_messaging.h"

#include <QCoreApplication>
#include <QDebug>
#include <exception>

#include "launcher/messaging/launcher_component.h"
#include "platform/mailslot.h"
#include "platform/never_destroyed.h"
#include "scripting/engine.h"
#include "scripting/live_object.h"
#include "scripting/riruru_base.h"
#include "vorteltalk/endpoint/message_queue.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/script/msg_handlers.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/system/clock.h"

using QvObjects::QoString;
using Endpoint = QvObjects::VortelTalk;

namespace {

constexpr char kVersion[] = "7.0";
constexpr char kLaunchParams[] = "-noparams";
constexpr char kSyncType[] = "Organizer_Trigger_Sync";
constexpr int kQueueWaits = 240;
constexpr unsigned kQueueWaitMs = 250;
constexpr char16_t kOnReceiveScript[] = u"VortelTalk.onReceive = function(vt) { return eval (vt.body);}";

RiRuru::String toScriptString(const QString& text) { return RiRuru::String(text.toStdU16String()); }

QString fromScriptString(const RiRuru::String& text) { return QString::fromStdU16String(text.text()); }

bool probe(const std::string& specifier) { return Endpoint::Specifier(specifier.c_str(), true).isRunning(); }

// The messaging library inside the launcher's own script engine.
class VortelTalkMessaging : public LauncherMessaging {
 public:
  ~VortelTalkMessaging() override = default;

  void startMessaging() override {
    RiRuru::InitTerm::init();
    QvScript::InitTerm::init();
    started_ = true;
    // Starts the library, its set-up in the background; pumps do nothing
    // until the set-up has ended.
    Endpoint::registerScriptClasses(RiRuru::String::fromUtf8(launcherSpecifier()), false);
    engine_ = QvScript::Engine::createEngine(QvScript::kEngineTypeDefault);
    // The engine must not outlive the application object it runs on. A
    // direct launch ends the process without stopMessaging; the application
    // object's end then lets the engine go.
    static const bool releasedWithTheApplication = [] {
      qAddPostRoutine(&::stopMessaging);
      return true;
    }();
    (void)releasedWithTheApplication;
    // Every message that reaches the endpoint runs in the engine.
    endpoint_ = new Endpoint(launcherSpecifier().c_str(), new QvObjects::QuorvelHandler(engine_), true, nullptr);
    if (endpoint_->getSpecifier().isEmpty()) {
      mailslotFailure_ = platform::mailslot::lastFailure();
      if (mailslotFailure_.empty()) mailslotFailure_ = "every instance of " + launcherSpecifier() + " is taken";
    }
    engine_->evaluate(kOnReceiveScript);
    auto* component = new ::VortelTalk::LauncherComponent();
    if (auto* live = static_cast<QvScript::LiveObjectAPI*>(engine_->getInterface(QvScript::kInterfaceLive))) {
      live->getGlobalObject()->addComponent(component);
    }
    // The global object holds the only reference from here on.
    component->release();
  }

  void stopMessaging() override {
    delete endpoint_;
    endpoint_ = nullptr;
    if (engine_ != nullptr) engine_->release();
    engine_ = nullptr;
    if (!started_) return;
    started_ = false;
    QvScript::InitTerm::exit();
    RiRuru::InitTerm::exit();
  }

  std::string mailslotFailure() override { return mailslotFailure_; }

  bool pumpMessages() override { return Endpoint::pump(3); }

  bool sendToOrganizer(const QString& script) override { return sendScript(organizerSpecifier(), script); }
  bool sendToEditor(const QString& script) override { return sendScript(editorSpecifier(), script); }

  bool waitForOutgoingQueue() override {
    if (endpoint_ == nullptr) return true;
    endpoint_->sendQueued();
    // Nothing is dispatched meanwhile; the queue is written here as well as
    // by the background thread, which a process without its own "#thread"
    // mailslot does not have.
    for (int i = 0; i < kQueueWaits && endpoint_->hasOutgoing(); ++i) {
      QvObjects::sleepMs(kQueueWaitMs);
      endpoint_->sendQueued();
    }
    return !endpoint_->hasOutgoing();
  }

  bool isOrganizerRunning() override { return probe(organizerSpecifier()); }
  bool isEditorRunning() override { return probe(editorSpecifier()); }
  bool isVideoEditorRunning() override { return probe(videoEditorSpecifier()); }
  bool isSyncAgentRunning() override { return probe(syncAgentSpecifier()); }

  QString sendScriptToVideoEditor(const QString& script) override {
    return evaluateSend(videoEditorSpecifier(), script);
  }

  void sendScriptToEditor(const QString& script) override {
    if (isEditorRunning()) evaluateSend(editorSpecifier(), script);
  }

  void sendToSyncAgent(const QString& text) override {
    if (endpoint_ == nullptr || !isSyncAgentRunning()) return;
    Endpoint::Message message;
    message.target = syncAgentSpecifier().c_str();
    message.type = kSyncType;
    const QByteArray body = text.toUtf8();
    message.body = QoString(body.constData(), static_cast<int>(body.size()));
    endpoint_->send(&message, true, 0, nullptr);
  }

  QvScript::Engine* engine() const { return engine_; }
  Endpoint* endpoint() const { return endpoint_; }

 private:
  // A message built here and handed to the library, launching allowed, no
  // wait for a reply.
  bool sendScript(const std::string& target, const QString& script) {
    if (endpoint_ == nullptr) return false;
    Endpoint::Message message;
    message.target = target.c_str();
    // Straight from Qt's UTF-8: a long file list is never cut short.
    const QByteArray body = script.toUtf8();
    message.body = QoString(body.constData(), static_cast<int>(body.size()));
    if (endpoint_->send(&message, true, 0, kLaunchParams)) return true;
    // The library answers true only for a message written at once. One for
    // a target it has just started (or whose mailslot is full) waits in the
    // outgoing queue and goes out later; only a message that is not there
    // either was refused.
    return endpoint_->outgoingQueue()->findByTarget(message.target.c_str());
  }

  // The script of scriptedSendTemplate, evaluated in the launcher's engine:
  // its result text, empty when it failed.
  QString evaluateSend(const std::string& target, const QString& script) {
    if (engine_ == nullptr) return {};
    const QString text = QString::fromUtf8(scriptedSendTemplate).arg(QString::fromStdString(target)).arg(script);
    RiRuru::Variant result;
    if (engine_->evaluate(toScriptString(text), &result) != 0) return {};
    return fromScriptString(result.toString());
  }

  bool started_ = false;
  std::string mailslotFailure_;
  QvScript::Engine* engine_ = nullptr;
  Endpoint* endpoint_ = nullptr;
};

std::unique_ptr<LauncherMessaging>& slot() {
  // Never destroyed: a direct launch ends the process with the messaging
  // running, and its background thread may still use it while the process
  // exits.
  static platform::NeverDestroyed<std::unique_ptr<LauncherMessaging>> messaging;
  return *messaging;
}

std::string withVersion(const char* name) { return std::string(name) + kVersion; }

}  // namespace

std::string syncAgentSpecifier() { return "quillorysyncagent-1.0-en_us"; }
std::string organizerSpecifier() { return withVersion("tqlorganizer-"); }
std::string editorSpecifier() { return withVersion("tqleditor-"); }
std::string launcherSpecifier() { return withVersion("tqllauncher-"); }
std::string videoEditorSpecifier() { return withVersion("kinetraquillory-"); }

// A statement can follow a function expression on the same line only
// after a semicolon: without the one before vt.send() the whole script is
// a syntax error and nothing is sent.
const char* const scriptedSendTemplate =
    "var vt = new VortelTalk();vt.target = \"%1\";vt.body = \"%2\";vt.onResult = function( msg ) { return "
    "eval(msg.body); };vt.send();";

std::unique_ptr<LauncherMessaging> makeLauncherMessaging() { return std::make_unique<VortelTalkMessaging>(); }

LauncherMessaging& launcherMessaging() {
  if (!slot()) slot() = makeLauncherMessaging();
  return *slot();
}

void setLauncherMessaging(std::unique_ptr<LauncherMessaging> messaging) { slot() = std::move(messaging); }

QvScript::Engine* launcherEngine() {
  const auto* real = dynamic_cast<const VortelTalkMessaging*>(slot().get());
  return real != nullptr ? real->engine() : nullptr;
}

Endpoint* launcherEndpoint() {
  const auto* real = dynamic_cast<const VortelTalkMessaging*>(slot().get());
  return real != nullptr ? real->endpoint() : nullptr;
}

void startMessaging() { launcherMessaging().startMessaging(); }
std::string mailslotFailure() { return launcherMessaging().mailslotFailure(); }

void stopMessaging() {
  // Shut-down goes on whatever fails here; what was dropped is said.
  try {
    launcherMessaging().stopMessaging();
  } catch (const std::exception& failure) {
    qDebug().noquote() << "stopMessaging: dropped an exception:" << failure.what();
  } catch (...) {
    qDebug().noquote() << "stopMessaging: dropped an exception of unknown type";
  }
}

bool pumpMessages() { return launcherMessaging().pumpMessages(); }
bool sendToOrganizer(const QString& script) { return launcherMessaging().sendToOrganizer(script); }
bool sendToEditor(const QString& script) { return launcherMessaging().sendToEditor(script); }
bool waitForOutgoingQueue() { return launcherMessaging().waitForOutgoingQueue(); }
void notifySnackInstalled() { launcherMessaging().notifySnackInstalled(); }
bool isOrganizerRunning() { return launcherMessaging().isOrganizerRunning(); }
bool isEditorRunning() { return launcherMessaging().isEditorRunning(); }
bool isVideoEditorRunning() { return launcherMessaging().isVideoEditorRunning(); }
bool isSyncAgentRunning() { return launcherMessaging().isSyncAgentRunning(); }
QString sendScriptToVideoEditor(const QString& script) { return launcherMessaging().sendScriptToVideoEditor(script); }
void sendScriptToEditor(const QString& script) { launcherMessaging().sendScriptToEditor(script); }
void sendToSyncAgent(const QString& text) { launcherMessaging().sendToSyncAgent(text); }
void restartSyncAgent() { launcherMessaging().restartSyncAgent(); }

void LauncherMessaging::notifySnackInstalled() {
  sendScriptToEditor(QStringLiteral("notification('snackInstalled');"));
}

void LauncherMessaging::restartSyncAgent() { sendToSyncAgent(QStringLiteral("RESTART")); }
