// The engine: evaluation, values, errors, the time limit, the current
// engine per thread and the notice sent when an engine goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "scripting/engine.h"
#include "tests/scripting/scripting_test_support.h"

namespace {

using scriptingtest::EngineHolder;
using scriptingtest::u16;
using scriptingtest::u8;

TEST(EngineEvaluate, ResultsAsText) {
  EngineHolder engine;
  const struct {
    const char* script;
    const char* text;
  } cases[] = {
      {"6*7", "42"},
      {"'a' + 'b'", "ab"},
      {"1/3", "0.3333333333333333"},
      {"1e21", "1e+21"},
      {"0.000001", "0.000001"},
      {"1e-7", "1e-7"},
      {"-0", "0"},
      {"null", "null"},
      {"undefined", "undefined"},
      {"[1, 'x', [2, 3]]", "1,x,2,3"},
      {"'\\u00e9\\u20ac'", "\xC3\xA9\xE2\x82\xAC"},
      {"var g = 5; g", "5"},
      {"g + 1", "6"},  // globals stay across evaluations
  };
  for (const auto& c : cases) EXPECT_EQ(engine.run(c.script), c.text) << c.script;
}

TEST(EngineEvaluate, ThrownValuesBecomeErrors) {
  EngineHolder engine;
  RiRuru::Variant result;
  // A thrown value without a code: kErrScript, the error's own code 0.
  EXPECT_EQ(engine->evaluate(u"throw 5", &result), QvScript::kErrScript);
  EXPECT_TRUE(engine->hasError());
  EXPECT_EQ(engine->getErrorCode(), 0);
  EXPECT_EQ(u8(engine->getErrorMessage()), "5");
  EXPECT_TRUE(result.isUndefined());
  // An Error with a numeric code gives that code.
  engine->clearError();
  EXPECT_EQ(engine->evaluate(u"var e = new Error('bad'); e.code = 53; throw e"), 53);
  EXPECT_EQ(engine->getErrorCode(), 53);
  EXPECT_EQ(u8(engine->getErrorMessage()), "Error: bad");
  // A syntax error.
  EXPECT_EQ(engine->evaluate(u"1 +* 2"), QvScript::kErrScript);
  EXPECT_NE(u8(engine->getErrorMessage()).find("SyntaxError"), std::string::npos);
  // A returned error object is a value, not a failure.
  EXPECT_EQ(engine->evaluate(u"new Error('just a value')", &result), 0);
}

TEST(EngineEvaluate, ErrorStateSavedClearedAndRestored) {
  EngineHolder engine;
  engine->evaluate(u"throw 'first'");
  const QvScript::ErrorState saved = engine->saveErrorState();
  engine->clearError();
  EXPECT_FALSE(engine->hasError());
  EXPECT_EQ(engine->evaluate(u"1"), 0);
  EXPECT_FALSE(engine->hasError());  // success leaves the state alone
  engine->restoreErrorState(saved);
  EXPECT_TRUE(engine->hasError());
  EXPECT_EQ(u8(engine->getErrorMessage()), "first");
}

TEST(EngineTimeLimit, EndlessLoopIsInterruptedAndEngineGoesOn) {
  EngineHolder engine;
  // The short limit is set only around the scripts it must stop; the others
  // run under the usual one.
  const auto endless = [&engine](const char16_t* script) {
    engine->setTimeLimit(200);
    const int code = engine->evaluate(script);
    engine->setTimeLimit(QvScript::kDefaultTimeLimitMs);
    return code;
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(endless(u"while (true) {}"), QvScript::kErrTimeLimit);
  EXPECT_EQ(engine->getErrorCode(), QvScript::kErrTimeLimit);
  // The limit set, not the usual one, ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(QvScript::kDefaultTimeLimitMs));
  // The engine runs the next script normally, and a loop with a catch cannot
  // swallow the interruption.
  EXPECT_EQ(engine.run("6*7"), "42");
  EXPECT_EQ(endless(u"for (;;) { try { while (true) {} } catch (e) {} }"), QvScript::kErrTimeLimit);
  EXPECT_EQ(engine.run("'still here'"), "still here");
  // Reading what was thrown is limited too.
  EXPECT_EQ(endless(u"throw { toString: function () { while (true) {} } }"), QvScript::kErrTimeLimit);
  EXPECT_EQ(engine.run("'and here'"), "and here");
}

TEST(EngineTimeLimit, LimitPerCallOverridesEngineSetting) {
  EngineHolder engine;
  EXPECT_EQ(engine->getTimeLimit(), QvScript::kDefaultTimeLimitMs);
  EXPECT_EQ(engine->evaluate(u"while (true) {}", nullptr, RiRuru::String(), 100), QvScript::kErrTimeLimit);
  EXPECT_EQ(engine.run("var n = 0; for (var i = 0; i < 100000; ++i) n += i; n"), "4999950000");
}

TEST(EngineTimeLimit, FunctionCalledFromCppIsLimitedToo) {
  EngineHolder engine;
  ASSERT_EQ(engine.run("function spin() { while (true) {} } 0"), "0");
  RiRuru::Variant result;
  engine->setTimeLimit(150);
  EXPECT_EQ(engine->callMethod(RiRuru::Variant(), u"spin", RiRuru::Array(), result), QvScript::kErrTimeLimit);
  engine->setTimeLimit(QvScript::kDefaultTimeLimitMs);
  EXPECT_EQ(engine.run("1+1"), "2");
}

TEST(EngineCalls, FunctionsCalledFromCppGetExactlyTheirArguments) {
  EngineHolder engine;
  ASSERT_EQ(engine.run("function shape() { return arguments.length + ':' + Array.prototype.join.call(arguments, ','); }"
                       "function thrower(code) {"
                       "  var e = new Error('thrown with ' + arguments.length); e.code = code; throw e; } 0"),
            "0");
  for (int count = 0; count <= 4; ++count) {
    SCOPED_TRACE(count);
    RiRuru::Array args;
    std::string listed;
    for (int i = 1; i <= count; ++i) {
      args.append(RiRuru::Variant(40 + i));
      if (i > 1) listed += ',';
      listed += std::to_string(40 + i);
    }
    RiRuru::Variant result;
    EXPECT_EQ(engine->callMethod(RiRuru::Variant(), u"shape", args, result), 0);
    EXPECT_EQ(u8(result.toString()), std::to_string(count) + ":" + listed);
    // A throw from a call of any length gives the thrown code and text; the
    // next call returns normally.
    engine->clearError();
    EXPECT_EQ(engine->callMethod(RiRuru::Variant(), u"thrower", args, result), count == 0 ? QvScript::kErrScript : 41);
    EXPECT_EQ(u8(engine->getErrorMessage()), "Error: thrown with " + std::to_string(count));
    EXPECT_TRUE(result.isUndefined());
    EXPECT_EQ(engine->callMethod(RiRuru::Variant(), u"shape", args, result), 0);
  }
}

TEST(EngineCurrent, IsPerThreadAndOnlyWhileRunning) {
  EngineHolder engine;
  EXPECT_EQ(QvScript::Engine::getCurrent(), nullptr);

  // A live component whose method reports the current engine.
  class Probe : public RiRuru::LiveComponent {
   public:
    Probe() : LiveComponent(u"Probe") { setPropertyManager(&manager_); }
    int call(int32_t, const RiRuru::Array&, RiRuru::Variant& result) override {
      seen = QvScript::Engine::getCurrent();
      result = true;
      return 0;
    }
    QvScript::Engine* seen = nullptr;

   private:
    RiRuru::LivePropertyManager manager_{std::initializer_list<RiRuru::PropertyEntry>{
        {"whoRuns", 1, RiRuru::kPropMethod, "boolean"},
        {nullptr, 0, 0, nullptr}}.begin()};
  };
  auto* probe = new Probe;
  ASSERT_EQ(engine->getLiveObjectAPI()->getGlobalObject()->addComponent(probe), 0);
  EXPECT_EQ(engine.run("whoRuns()"), "true");
  EXPECT_EQ(probe->seen, engine.get());
  probe->release();

  // Engines on other threads are current there, not here.
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&right] {
      EngineHolder own;
      if (QvScript::Engine::getCurrent() == nullptr && own.run("1") == "1") ++right;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(right.load(), 3);
  EXPECT_EQ(QvScript::Engine::getCurrent(), nullptr);
}

TEST(EngineLife, DeletingBroadcastsDele) {
  class Watcher : public RiRuru::Listener {
   public:
    void notify(RiRuru::Broadcaster* sender, uint32_t notice, void*) override {
      notices.push_back(notice);
      from = sender;
    }
    std::vector<uint32_t> notices;
    RiRuru::Broadcaster* from = nullptr;
  };
  Watcher watcher;
  Watcher gone;
  QvScript::Engine* engine = QvScript::Engine::createEngine(0x10000);
  engine->addListener(&watcher);
  engine->addListener(&gone);
  engine->removeListener(&gone);
  engine->addRef();
  engine->release();
  EXPECT_TRUE(watcher.notices.empty());
  engine->release();
  ASSERT_EQ(watcher.notices.size(), 1u);
  EXPECT_EQ(watcher.notices[0], RiRuru::fourCC("DELE"));
  EXPECT_EQ(watcher.from, static_cast<RiRuru::Broadcaster*>(engine));
  EXPECT_TRUE(gone.notices.empty());
}

TEST(EngineProperties, ReadAndCallThroughTheEngine) {
  EngineHolder engine;
  ASSERT_EQ(engine.run("var box = { size: 3, twice: function (x) { return 2 * x * this.size; } }; 0"), "0");
  RiRuru::Variant box;
  ASSERT_EQ(engine->getProperty(RiRuru::Variant(), u"box", box), 0);
  EXPECT_EQ(u8(box.className()), "Object");
  RiRuru::Variant size;
  EXPECT_EQ(engine->getProperty(box, u"size", size), 0);
  EXPECT_EQ(size.toNumber(), 3);
  RiRuru::Variant twice;
  ASSERT_EQ(engine->getProperty(box, u"twice", twice), 0);
  EXPECT_EQ(u8(twice.className()), "Function");
  RiRuru::Variant result;
  EXPECT_EQ(engine->callMethod(box, u"twice", RiRuru::Array{RiRuru::Variant(5)}, result), 0);
  EXPECT_EQ(result.toNumber(), 30);
  EXPECT_EQ(engine->getProperty(box, u"nothing", size), RiRuru::kErrNotFound);
  EXPECT_EQ(engine->callMethod(box, u"size", RiRuru::Array(), result), RiRuru::kErrNotFound);
  EXPECT_EQ(engine->getInterface(QvScript::kInterfaceLive), engine->getLiveObjectAPI());
  EXPECT_EQ(engine->getInterface(RiRuru::fourCC("nope")), nullptr);
}

TEST(EngineProperties, ScriptValueOutlivesItsEngine) {
  RiRuru::Variant kept;
  {
    EngineHolder engine;
    ASSERT_EQ(engine->evaluate(u"(function () { return 1; })", &kept), 0);
    ASSERT_TRUE(kept.getScriptValue());
    EXPECT_TRUE(kept.getScriptValue()->isAlive());
  }
  EXPECT_FALSE(kept.getScriptValue()->isAlive());
  RiRuru::Variant result;
  EXPECT_EQ(kept.getScriptValue()->callAsFunction(nullptr, RiRuru::Array(), result), RiRuru::kErrNotFound);
}

}  // namespace

namespace {

// A component whose method evaluates script text again in the running
// engine, as a loader of named scripts does.
class Nested : public RiRuru::LiveComponent {
 public:
  Nested() : LiveComponent(u"Nested") { setPropertyManager(&manager_); }
  int call(int32_t, const RiRuru::Array& args, RiRuru::Variant& result) override {
    QvScript::Engine* engine = QvScript::Engine::getCurrent();
    lastCode = engine->evaluate(args[0].toString(), &result, RiRuru::String(), args[1].toInt32());
    if (lastCode != 0) result = lastCode;
    return 0;
  }
  int lastCode = -1;

 private:
  const RiRuru::PropertyEntry table_[2] = {{"runAgain", 1, RiRuru::kPropMethod, "any,text:string,limit:number"},
                                           {nullptr, 0, 0, nullptr}};
  RiRuru::LivePropertyManager manager_{table_};
};

TEST(EngineTimeLimit, NestedEvaluationsKeepTheirOwnAndTheOuterLimit) {
  EngineHolder engine;
  auto* nested = new Nested;
  engine->getLiveObjectAPI()->getGlobalObject()->addComponent(nested);
  // The inner loop runs out of its own time; the outer script goes on. The
  // outer script first spins a little, so the watchdog is surely waiting
  // for the outer deadline when the sooner inner one is armed. The inner
  // script that must finish gets the usual limit.
  EXPECT_EQ(engine.run("var t0 = Date.now(); while (Date.now() - t0 < 50) {}"
                       "runAgain('while (true) {}', 100) + ' then ' + runAgain('2 + 2', 10000)"),
            "27 then 4");
  // An inner limit longer than the outer one's is cut to it: the outer
  // evaluation is out of time too. The outer limit is what stops the inner
  // loop, so it covers the whole outer script: long enough to reach the call.
  nested->lastCode = -1;
  EXPECT_EQ(engine->evaluate(u"runAgain('while (true) {}', 60000); 'finished'", nullptr, RiRuru::String(), 1000),
            QvScript::kErrTimeLimit);
  EXPECT_EQ(nested->lastCode, QvScript::kErrTimeLimit);
  EXPECT_EQ(engine.run("'usable'"), "usable");
  nested->release();
}

TEST(EngineProperties, ClassObjectFunctionsReachedFromTheGlobalObject) {
  // The way a message handler finds a script's handler: the global object,
  // a class on it, a function stored on the class object.
  scriptingtest::ClassRegistration registration(new scriptingtest::Gadget);
  EngineHolder engine;
  ASSERT_EQ(engine.run("Gadget.onReceive = function (m) { return eval(m.label); }; 0"), "0");
  RiRuru::LiveObject* global = engine->getLiveObjectAPI()->getGlobalObject();
  RiRuru::Variant gadgetClass;
  ASSERT_EQ(engine->getProperty(RiRuru::Variant(global), u"Gadget", gadgetClass), 0);
  ASSERT_TRUE(gadgetClass.isLiveObject());
  EXPECT_EQ(gadgetClass.getObject(), RiRuru::LiveObject::getFactory(u"Gadget"));
  auto* message = new scriptingtest::Gadget;
  message->label_ = u"6*7";
  RiRuru::Variant result;
  EXPECT_EQ(engine->callMethod(gadgetClass, u"onReceive", RiRuru::Array{RiRuru::Variant(message)}, result), 0);
  EXPECT_EQ(u8(result.toString()), "42");
  // A body that fails gives its error, and the engine's error state says so.
  message->label_ = u"throw new Error('no')";
  engine->clearError();
  EXPECT_EQ(engine->callMethod(gadgetClass, u"onReceive", RiRuru::Array{RiRuru::Variant(message)}, result),
            QvScript::kErrScript);
  EXPECT_TRUE(engine->hasError());
  EXPECT_EQ(u8(engine->getErrorMessage()), "Error: no");
  // A body that loops is stopped by the limit.
  engine->setTimeLimit(150);
  message->label_ = u"while (true) {}";
  EXPECT_EQ(engine->callMethod(gadgetClass, u"onReceive", RiRuru::Array{RiRuru::Variant(message)}, result),
            QvScript::kErrTimeLimit);
  engine->setTimeLimit(QvScript::kDefaultTimeLimitMs);
  message->label_ = u"'answered'";
  EXPECT_EQ(engine->callMethod(gadgetClass, u"onReceive", RiRuru::Array{RiRuru::Variant(message)}, result), 0);
  EXPECT_EQ(u8(result.toString()), "answered");
  // A table method is called through the object's call.
  EXPECT_EQ(engine->callMethod(RiRuru::Variant(message), u"count", RiRuru::Array{1, 2, 3}, result), 0);
  EXPECT_EQ(result.toNumber(), 3);
  message->release();
}

}  // namespace

namespace {

TEST(EngineLife, ListenersMayStopListeningWhileTold) {
  // A listener that stops listening (itself and another) inside notify, as
  // one that drops its records of a deleted engine does.
  struct Dropper : RiRuru::Listener {
    void notify(RiRuru::Broadcaster* sender, uint32_t, void*) override {
      ++told;
      sender->removeListener(this);
      if (other) sender->removeListener(other);
    }
    RiRuru::Listener* other = nullptr;
    int told = 0;
  };
  Dropper first;
  Dropper second;
  first.other = &second;
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  engine->addListener(&first);
  engine->addListener(&second);
  engine->addListener(&first);  // once only
  engine->release();
  EXPECT_EQ(first.told, 1);
  EXPECT_EQ(second.told, 0);
}

}  // namespace
