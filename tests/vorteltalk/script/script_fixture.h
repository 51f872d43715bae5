// A messaging world with script engines: the fixture of the messaging tests
// plus the registered script classes, a main endpoint "tqllauncher-7.0" and
// engines that are released (and the classes taken away) at the end.
#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <memory>
#include <string>
#include <vector>

#include "platform/mailslot.h"
#include "scripting/engine.h"
#include "scripting/live_object.h"
#include "scripting/localizer.h"
#include "vorteltalk/script/msg_handlers.h"
#include "vorteltalk/script/vorteltalk_live_object.h"
#include "vorteltalk/script/vorteltalk_live_object_factory.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/vt_fixture.h"

namespace vtscripttest {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::VortelTalk::Message;

inline RiRuru::String u16(const std::string& utf8) { return RiRuru::String::fromUtf8(utf8); }

class ScriptTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    connector_ = installConnector();
    context_ = makeContext();
    own_ = new VortelTalk("tqllauncher-7.0");
    context_->setMain(own_);
    ASSERT_TRUE(VortelTalk::registerScriptClasses(u"tqllauncher-7.0", true));
    engine_ = newEngine();
  }

  void TearDown() override {
    for (QvScript::Engine* engine : engines_) engine->release();
    engines_.clear();
    settle();
    RiRuru::LiveObject::removeAllFactories();
    RiRuru::Localizer::clearStack();
    VtTest::TearDown();
  }

  QvScript::Engine* newEngine() {
    QvScript::Engine* engine = QvScript::Engine::createEngine();
    engines_.push_back(engine);
    return engine;
  }

  // Takes an engine out of the fixture's care and deletes it.
  void releaseEngine(QvScript::Engine* engine) {
    std::erase(engines_, engine);
    engine->release();
  }

  // Evaluates and returns the result as text, or "error <code>".
  static std::string run(QvScript::Engine* engine, const std::string& script) {
    RiRuru::Variant result;
    const int code = engine->evaluate(u16(script), &result);
    if (code != 0) return "error " + std::to_string(code);
    return result.toString().toUtf8();
  }
  std::string run(const std::string& script) { return run(engine_, script); }

  // The message object a script expression gives.
  QvObjects::VortelTalkLiveObject* messageObject(const std::string& expression) {
    RiRuru::Variant value;
    if (engine_->evaluate(u16(expression), &value) != 0) return nullptr;
    held_.push_back(value);
    return dynamic_cast<QvObjects::VortelTalkLiveObject*>(value.getObject());
  }

  // Lets go what scripts no longer hold.
  void settle() {
    for (QvScript::Engine* engine : engines_) engine->collectGarbage();
    held_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void pumpAll() {
    for (int i = 0; i < 50 && VortelTalk::pump(3); ++i) {
    }
  }

  // A process of its own, seen only through its mailslot.
  static std::unique_ptr<QvObjects::InterAppStream> peer(const char* name) {
    auto stream = std::make_unique<QvObjects::InterAppStream>(name);
    EXPECT_TRUE(stream->isOpen()) << name;
    return stream;
  }

  // Every message waiting in a peer's mailslot, in order.
  static std::vector<std::unique_ptr<Message>> readAll(QvObjects::InterAppStream& stream) {
    std::vector<std::unique_ptr<Message>> out;
    while (stream.readMessage()) {
    }
    while (!stream.isEmpty()) {
      const QoString text = stream.takeText();
      const char* p = text.c_str();
      while (*p != '\0') {
        auto m = std::make_unique<Message>();
        p = m->fromString(p);
        out.push_back(std::move(m));
      }
    }
    return out;
  }

  // Writes a message from a peer into an endpoint's mailslot.
  static void deliver(Message& m, const char* to = "tqllauncher-7.0") {
    QoString text;
    ASSERT_TRUE(m.toString(text));
    ASSERT_TRUE(platform::mailslot::write(kUserId, to, text.c_str(), static_cast<size_t>(text.length())));
  }

  vttest::FakeConnector* connector_ = nullptr;
  QvObjects::VortelTalkContext* context_ = nullptr;
  VortelTalk* own_ = nullptr;
  QvScript::Engine* engine_ = nullptr;

 private:
  std::vector<QvScript::Engine*> engines_;
  std::vector<RiRuru::Variant> held_;
};

}  // namespace vtscripttest
