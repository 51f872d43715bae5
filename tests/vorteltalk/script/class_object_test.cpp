// The class object "VortelTalk": the own application, queries over the
// installed applications, and the book of reply callbacks per engine.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "support/deadlock_watchdog.h"
#include "vorteltalk/script/script_classes.h"
#include "vorteltalk/script/script_fixture.h"

namespace {

using QvObjects::VortelTalkLiveObjectFactory;
using vtscripttest::Message;
using vtscripttest::QoString;
using vtscripttest::VortelTalk;

class ClassObjectTest : public vtscripttest::ScriptTest {
 protected:
  void installApps() {
    for (const char* specifier : {"tqleditor-6.0-en_us", "tqleditor-7.0-en_us", "tqleditor-7.0-fr_fr",
                                  "tqlorganizer-8.0", "tqlorganizer-7.0", "kinetra", "tqlbeta-0", "tqlbeta-2.0"}) {
      connector_->apps.push_back({specifier, std::string("/opt/zerin/") + specifier, 0});
    }
  }
};

TEST_F(ClassObjectTest, OwnApplication) {
  EXPECT_EQ(run("[VortelTalk.appSpecifier, VortelTalk.appName, VortelTalk.appVersion, VortelTalk.appLocale,"
                " VortelTalk.appInfo, VortelTalk.appInstance].join('|')"),
            "tqllauncher-7.0|tqllauncher|7.0|||");
  EXPECT_EQ(run("VortelTalk.__version__ + ' ' + VortelTalk.__qrversion__"), "2.0 3.92.198");
  // Hidden members work but are not listed.
  const std::string keys = run("Object.keys(VortelTalk).join(',')");
  EXPECT_NE(keys.find("appName"), std::string::npos);
  EXPECT_NE(keys.find("getTargets"), std::string::npos);
  EXPECT_EQ(keys.find("__log__"), std::string::npos);
  EXPECT_EQ(keys.find("getAppPath"), std::string::npos);
  EXPECT_EQ(run("try { VortelTalk.appName = 'x'; 'written' } catch (e) { e.code }"), "19");

  EXPECT_EQ(run("VortelTalk.__log__"), "false");
  run("VortelTalk.__log__ = true;");
  EXPECT_TRUE(context_->getLogging());
  run("VortelTalk.__log__ = false;");

  run("VortelTalk.appSpecifier = 'tqllauncher_2-7.0';");
  EXPECT_STREQ(own_->getSpecifier().c_str(), "tqllauncher_2-7.0");
  EXPECT_EQ(run("VortelTalk.appInstance"), "2");
}

struct TargetsCase {
  const char* call;
  const char* expected;
};

TEST_F(ClassObjectTest, GetTargetsListsByVersionAndLocale) {
  installApps();
  const TargetsCase cases[] = {
      {"getTargets()", "tqleditor,tqlorganizer,tqlbeta"},
      // The highest version per name; an earlier version 0 is never replaced.
      {"getTargets(null)", "tqleditor-7.0,tqlorganizer-8.0,tqlbeta-0"},
      {"getTargets(-7)", "tqleditor-6.0,tqleditor-7.0,tqlorganizer-7.0,tqlbeta-0,tqlbeta-2.0"},
      {"getTargets(7)", "tqleditor-7.0,tqlorganizer-7.0"},
      {"getTargets(0)", "tqleditor-6.0,tqleditor-7.0,tqlorganizer-8.0,tqlorganizer-7.0,tqlbeta-0,tqlbeta-2.0"},
      {"getTargets(undefined, null)", "tqleditor-7.0-en_us,tqleditor-7.0-fr_fr,tqlorganizer-8.0,tqlbeta-0"},
      {"getTargets(7, null)", "tqleditor-7.0-en_us,tqleditor-7.0-fr_fr,tqlorganizer-7.0"},
      {"getTargets(-6, null)", "tqleditor-6.0-en_us,tqlbeta-0,tqlbeta-2.0"},
      {"getTargets(null, 'FR_FR')", "tqleditor-7.0-fr_fr"},
      {"getTargets(undefined, 'en_us')", "tqleditor-7.0-en_us"},
      {"getTargets(6, 'en_us')", "tqleditor-6.0-en_us"},
      {"getTargets(-7, 'en_us')", "tqleditor-6.0-en_us,tqleditor-7.0-en_us"},
      {"getTargets(0, 'de_de')", ""},
  };
  for (const TargetsCase& c : cases)
    EXPECT_EQ(run(std::string("VortelTalk.") + c.call + ".join(',')"), c.expected) << c.call;
}

TEST_F(ClassObjectTest, DisplayNames) {
  const TargetsCase cases[] = {
      {"getDisplayName('tqleditor-7.0-en_us')", "tqleditor|7.0|en_us"},
      {"getDisplayName('tqleditor')", "tqleditor||"},
      {"getDisplayName()", "null"},
      {"getDisplayName('undefined')", "null"},
      {"getDisplayName('-7.0')", "null"},
  };
  for (const TargetsCase& c : cases)
    EXPECT_EQ(run(std::string("String(VortelTalk.") + c.call + ")"), c.expected) << c.call;
}

TEST_F(ClassObjectTest, MembersThatLeaveTheirResultUnset) {
  connector_->group = "suite";
  const TargetsCase cases[] = {
      {"getGroupForSpecifier('tqleditor-7.0', '1')", "undefined"},
      {"getGroupForSpecifier()", "undefined"},
      {"getGroupForSpecifier('tqleditor-7.0')", "suite"},
      {"getSpecifierForGroup('tqleditor', 'suite')", "undefined"},
      {"updateConnectorCache()", "undefined"},
      {"bringToFront('tqleditor-7.0')", "undefined"},
      {"getPreferredApp('tqleditor-7.0', '', 'suite')", "undefined"},
      {"getInfo('', 'all')", "undefined"},
  };
  for (const TargetsCase& c : cases)
    EXPECT_EQ(run(std::string("String(VortelTalk.") + c.call + ")"), c.expected) << c.call;
  EXPECT_EQ(connector_->refreshes, 1);
  // Without a target the own application's name comes to the front.
  run("VortelTalk.bringToFront();");
  ASSERT_EQ(connector_->fronted.size(), 2u);
  EXPECT_EQ(connector_->fronted[1], "tqllauncher");
}

TEST_F(ClassObjectTest, LaunchAndQueries) {
  installApps();
  EXPECT_EQ(run("VortelTalk.isRunning('tqleditor-7.0-en_us')"), "false");
  EXPECT_EQ(run("VortelTalk.launch('tqleditor-7.0-en_us', 'background')"), "true");
  ASSERT_EQ(connector_->launches.size(), 1u);
  EXPECT_EQ(connector_->launches[0].specifier, "tqleditor-7.0-en_us");
  EXPECT_FALSE(connector_->launches[0].normalWindow);
  EXPECT_EQ(run("VortelTalk.getAppPath('tqleditor-7.0-en_us')"), "/opt/zerin/tqleditor-7.0-en_us");
}

// ---- the book of reply callbacks ----

class CallbackBookTest : public vtscripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    peer_ = peer("tqlpeer-1.0");
  }
  // Sends from engine a message whose object defines the callbacks.
  static void sendWithCallbacks(QvScript::Engine* engine, const char* callbacks) {
    EXPECT_EQ(run(engine, std::string("var m = new VortelTalk(); m.target = 'tqlpeer-1.0'; m.body = 'work()';") +
                              callbacks + " m.send();"),
              "true");
  }
  std::unique_ptr<QvObjects::InterAppStream> peer_;
};

TEST_F(CallbackBookTest, EachDefinedCallbackIsBookedOnce) {
  const int before = own_->handlerCount();
  sendWithCallbacks(engine_, "m.onResult = function () {}; m.onError = function () {}; m.onTimeout = 7;");
  auto sent = readAll(*peer_);
  ASSERT_EQ(sent.size(), 1u);
  // onTimeout is no function: no reply of that kind is asked for.
  EXPECT_STREQ(sent[0]->responseRequest.c_str(), "Result Error Processed");
  EXPECT_EQ(own_->handlerCount(), before + 2);
  EXPECT_EQ(run("VortelTalk.pendingResponses"), "2");
  EXPECT_EQ(VortelTalkLiveObjectFactory::find()->recordCount(), 2u);
}

TEST_F(CallbackBookTest, AnEngineThatGoesTakesItsCallbacksAlong) {
  QvScript::Engine* other = newEngine();
  const int before = own_->handlerCount();
  sendWithCallbacks(engine_, "m.onResult = function () {};");
  sendWithCallbacks(other, "m.onResult = function () {}; m.onReceived = function () {};");
  EXPECT_EQ(own_->handlerCount(), before + 3);
  auto* factory = VortelTalkLiveObjectFactory::find();
  EXPECT_EQ(factory->pendingCount(other), 2);
  releaseEngine(other);
  EXPECT_EQ(own_->handlerCount(), before + 1);
  EXPECT_EQ(factory->recordCount(), 1u);
  EXPECT_EQ(run("VortelTalk.pendingResponses"), "1");
}

TEST_F(CallbackBookTest, HandlersDroppedByTheEndpointLeaveTheBook) {
  sendWithCallbacks(engine_, "m.onResult = function () {}; var keep = m;");
  auto sent = readAll(*peer_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(own_->dropSerial(static_cast<int>(sent[0]->serialNumber)));
  EXPECT_EQ(VortelTalkLiveObjectFactory::find()->recordCount(), 0u);
  EXPECT_EQ(run("VortelTalk.pendingResponses"), "0");
}

// Replies are dispatched where the endpoint is pumped, while the engine's
// thread books callbacks and lets message objects go: the book must hold.
TEST_F(CallbackBookTest, BookingAndDroppingFromTwoThreads) {
  run("var keep = [];");
  std::atomic<bool> done{false};
  std::atomic<uint32_t> highest{context_->peekSerialNumber() - 1};
  const uint32_t first = context_->peekSerialNumber();
  std::thread dropper([&] {
    uint32_t next = first;
    while (!done.load()) {
      const uint32_t top = highest.load();
      for (; next <= top; ++next) own_->dropSerial(static_cast<int>(next));
      std::this_thread::yield();
    }
    for (const uint32_t top = highest.load(); next <= top; ++next) own_->dropSerial(static_cast<int>(next));
  });
  for (int i = 0; i < 200; ++i) {
    sendWithCallbacks(engine_, "m.onResult = function () {}; m.onError = function () {}; keep.push(m);");
    highest = context_->peekSerialNumber() - 1;  // the last one handed out
    readAll(*peer_);
    if (i % 50 == 49) {
      run("keep = [];");
      settle();
    }
  }
  done = true;
  dropper.join();
  readAll(*peer_);
  run("keep = [];");
  settle();
  EXPECT_EQ(VortelTalkLiveObjectFactory::find()->recordCount(), 0u);
  EXPECT_EQ(run("VortelTalk.pendingResponses"), "0");
}

// A script sends with a callback on one thread while an engine that booked
// callbacks of its own ends on another. An ending engine tells its listeners
// holding its own lock, and the book takes its lock then: the book must never
// call an engine while it holds that lock, or the two wait for each other.
TEST_F(CallbackBookTest, SendingOnOneThreadWhileAnEngineEndsOnAnother) {
  constexpr int kRounds = 30;
  const int before = own_->handlerCount();
  {
    testsupport::DeadlockWatchdog watchdog("a send beside an engine that ends");
    std::barrier sync(2);
    std::thread ender([&sync] {
      for (int i = 0; i < kRounds; ++i) {
        QvScript::Engine* engine = QvScript::Engine::createEngine();
        sendWithCallbacks(engine, "m.onResult = function () {};");
        sync.arrive_and_wait();  // the other thread sends now
        engine->release();       // and its callback goes with it
      }
    });
    for (int i = 0; i < kRounds; ++i) {
      sync.arrive_and_wait();
      sendWithCallbacks(engine_, "m.onResult = function () {};");
      readAll(*peer_);
    }
    ender.join();
  }
  readAll(*peer_);
  auto* factory = VortelTalkLiveObjectFactory::find();
  EXPECT_EQ(factory->recordCount(), static_cast<size_t>(kRounds));
  EXPECT_EQ(factory->pendingCount(engine_), kRounds);
  EXPECT_EQ(own_->handlerCount(), before + kRounds);
}

// ---- registration ----

class RegistrationTest : public vttest::VtTest {
 protected:
  void TearDown() override {
    RiRuru::LiveObject::removeAllFactories();
    RiRuru::Localizer::clearStack();
    VtTest::TearDown();
  }

  // The registered classes as an engine's scripts see them.
  static std::string classesSeen(QvScript::Engine* engine) {
    RiRuru::Variant result;
    if (engine->evaluate(u"typeof VortelTalk + ' ' + typeof ProxyObject", &result) != 0) return "error";
    return result.toString().toUtf8();
  }
};

TEST_F(RegistrationTest, RegistrationStartsTheLibraryAndUnregistrationEndsIt) {
  installConnector();
  ASSERT_EQ(VortelTalk::currentContext(), nullptr);
  EXPECT_TRUE(VortelTalk::registerScriptClasses(u"tqllauncher-7.0", true));
  EXPECT_NE(VortelTalk::currentContext(), nullptr);
  EXPECT_TRUE(QvObjects::scriptClassesStartedLibrary());
  auto* factory = VortelTalkLiveObjectFactory::find();
  ASSERT_NE(factory, nullptr);
  // A second registration keeps the class object.
  EXPECT_TRUE(VortelTalk::registerScriptClasses(u"tqllauncher-7.0", true));
  EXPECT_EQ(VortelTalkLiveObjectFactory::find(), factory);

  EXPECT_TRUE(VortelTalk::unregisterScriptClasses());
  EXPECT_EQ(VortelTalkLiveObjectFactory::find(), nullptr);
  EXPECT_EQ(VortelTalk::currentContext(), nullptr);
}

TEST_F(RegistrationTest, ClassesOfALibraryStartedElsewhereStay) {
  installConnector();
  makeContext();
  EXPECT_TRUE(VortelTalk::registerScriptClasses(u"tqllauncher-7.0", true));
  EXPECT_FALSE(QvObjects::scriptClassesStartedLibrary());
  EXPECT_TRUE(VortelTalk::unregisterScriptClasses());
  EXPECT_NE(VortelTalkLiveObjectFactory::find(), nullptr);
  EXPECT_NE(VortelTalk::currentContext(), nullptr);
}

// The launcher's background set-up and its main thread may both register the
// classes, each for an engine of its own. Whichever call started the library,
// one unregistration undoes it all: the classes leave both engines, the
// localiser leaves the stack and the library ends. Both calls start together
// in every round; the rounds make a lost start all but certain to show.
TEST_F(RegistrationTest, TwoThreadsRegisteringAtOnceAreUndoneByOneUnregistration) {
  QvScript::Engine::createEngine()->release();  // the application object is made on this thread
  for (int round = 0; round < 20 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    QvObjects::resetSetup();
    QvObjects::resetEntryPointState();
    installConnector();
    std::barrier sync(3);
    std::string seen[2];
    std::string after[2];
    bool registered[2] = {false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        QvScript::Engine* engine = QvScript::Engine::createEngine();
        sync.arrive_and_wait();  // both engines stand: register at once
        registered[t] = VortelTalk::registerScriptClasses(u"tqllauncher-7.0", false);
        seen[t] = classesSeen(engine);
        sync.arrive_and_wait();  // both have registered
        sync.arrive_and_wait();  // the classes have been unregistered
        after[t] = classesSeen(engine);
        engine->release();
      });
    }
    sync.arrive_and_wait();
    sync.arrive_and_wait();
    EXPECT_TRUE(QvObjects::scriptClassesStartedLibrary());
    EXPECT_EQ(RiRuru::Localizer::stackSize(), 1u);
    EXPECT_TRUE(VortelTalk::unregisterScriptClasses());
    sync.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < 2; ++t) {
      EXPECT_TRUE(registered[t]) << t;
      EXPECT_EQ(seen[t], "function function") << t;
      EXPECT_EQ(after[t], "undefined undefined") << t;
    }
    EXPECT_EQ(VortelTalkLiveObjectFactory::find(), nullptr);
    EXPECT_EQ(RiRuru::LiveObject::getFactory(u"ProxyObject"), nullptr);
    EXPECT_EQ(RiRuru::Localizer::stackSize(), 0u);
    EXPECT_EQ(VortelTalk::currentContext(), nullptr);
    EXPECT_FALSE(QvObjects::scriptClassesStartedLibrary());
  }
}

}  // namespace
