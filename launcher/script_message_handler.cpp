/*
 * Runs each request that reaches the launcher's endpoint as a script in one engine and sends back
 * the value or the error text as the reply; it also starts the messaging library and checks
 * whether its script classes exist.
 */
#include "launcher/script_message_handler.h"

#include "scripting/engine.h"
#include "scripting/live_object.h"
#include "vorteltalk/message/message.h"

using QvObjects::QoString;
using Endpoint = QvObjects::VortelTalk;

namespace {

// Runs a request's body in one engine. Replies (codes 2 to 6) are no
// requests and are left alone.
class ScriptMessageHandler : public Endpoint::MsgHandler {
 public:
  explicit ScriptMessageHandler(QvScript::Engine* engine) : engine_(engine) {}

  // Codes 2 to 6 return 0 and leave result untouched. A null engine returns 32. Otherwise the
  // evaluation's own code is returned, so 0 means success.
  int handle(int code, Endpoint::Message* message, QoString* result) override {
    if (code >= 2 && code <= 6) return 0;
    if (engine_ == nullptr) return 32;
    // The engine's error state is saved, cleared for the evaluation and restored afterwards, so an
    // error already pending in the engine survives a message that is handled in between.
    const QvScript::ErrorState saved = engine_->saveErrorState();
    engine_->clearError();
    RiRuru::Variant value;
    const int rc = engine_->evaluate(RiRuru::String::fromUtf8(message->body.c_str()), &value);
    const std::string text = rc == 0 ? value.toString().toUtf8() : engine_->getErrorMessage().toUtf8();
    engine_->restoreErrorState(saved);
    if (result != nullptr) *result = text.c_str();
    return rc;
  }

 private:
  QvScript::Engine* engine_;
};

}  // namespace

void registerLauncherScriptClasses(const std::string& specifier) { Endpoint::init(specifier.c_str(), false); }

bool scriptClassesRegistered() { return RiRuru::LiveBase::getFactory(u"VortelTalk") != nullptr; }

QvObjects::VortelTalk::MsgHandler* makeScriptMessageHandler(QvScript::Engine* engine) {
  return new ScriptMessageHandler(engine);
}
