// Movie-to-host calls: dispatch to the registered slots, return values
// handed to the player, and the registry under nested dispatch.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "mirla_test_support.h"

namespace {

// The slots record each call as text in calls. onHook lets a test run code in the middle of a
// dispatch, and answerValue is what answer() returns.
class Receiver : public QObject {
  Q_OBJECT
 public:
  QStringList calls;
  std::function<void()> onHook;
  int answerValue = 7;

 public slots:
  void none() { calls << "none()"; }
  // Two overloads of f, so the dispatch must choose by the exact types of the parsed arguments.
  void f(int a) { calls << QString("f(int %1)").arg(a); }
  void f(int a, qreal b, QString c, bool d) {
    calls << QString("f(int %1, qreal %2, QString %3, bool %4)").arg(a).arg(b).arg(c).arg(d);
  }
  void text(const QString& s) { calls << "text(" + s + ")"; }
  void hook() {
    calls << "hook()";
    if (onHook) onHook();
  }
  int answer() {
    calls << "answer()";
    return answerValue;
  }
  bool flag() { return true; }
  // A return text holding "]]>" checks that the reply is escaped like any other string value.
  QString words() { return "a]]>b"; }
};

class CallRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { mirlatest::app(); }

  // The name and arguments are pasted in unescaped, so callers pass text that is already XML. The
  // result is CallAppFunction's return code.
  int call(const QString& name, const QString& arguments = QString(), char** reply = nullptr) {
    const QByteArray xml =
        ("<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>" + arguments + "</arguments></invoke>").toUtf8();
    return player.CallAppFunction(xml.constData(), reply);
  }

  // The reply text, or "(none)" when the reply pointer was left alone.
  QString replyOf(const QString& name) {
    // The reply starts out pointing at a local char, so it can be told whether CallAppFunction
    // wrote a new pointer at all.
    char sentinel = 0;
    char* reply = &sentinel;
    call(name, QString(), &reply);
    if (reply == &sentinel) return "(none)";
    const QString text = QString::fromUtf8(reply);
    // The reply buffer belongs to the caller and is released with std::free.
    std::free(reply);
    return text;
  }

  // Members are destroyed in reverse order: b and a go first, then player, then world.
  mirlatest::PlayerWorld world;
  QtMirlaPlayer player;
  Receiver a;
  Receiver b;
};

// Only an overload whose parameter types are exactly the parsed types is called. 1.5 is a qreal,
// so f(int) is skipped. "4" parses as an int, so the four-argument form does not match. No
// arguments matches neither overload. The return code is 0 in every case.
TEST_F(CallRegistryTest, ReachesOnlyTheSlotWhoseTypesMatchExactly) {
  player.registerCallback("f", &a, "f");
  struct Case {
    QString arguments;
    QStringList calls;
  } cases[] = {
      {"<number>42</number><number>4.5</number><string>x</string><true/>", {"f(int 42, qreal 4.5, QString x, bool 1)"}},
      {"<number>1</number>", {"f(int 1)"}},
      {"<number>1.5</number>", {}},
      {"<string>1</string>", {}},
      {"<number>42</number><number>4</number><string>x</string><true/>", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    a.calls.clear();
    EXPECT_EQ(call("f", c.arguments), 0);
    EXPECT_EQ(a.calls, c.calls) << qPrintable(c.arguments);
  }
}

// Names must match case and all, and an unknown name or a missing slot dispatches nothing. Every
// one of these calls still returns 0.
TEST_F(CallRegistryTest, NamesAreExactAndUnknownCallsAreSilent) {
  player.registerCallback("WelcomeScreen_RequestEditor", &a, "none");
  EXPECT_EQ(call("welcomescreen_requesteditor"), 0);
  EXPECT_EQ(call("Nobody"), 0);
  player.registerCallback("missing", &a, "noSuchSlot");
  EXPECT_EQ(call("missing"), 0);
  EXPECT_TRUE(a.calls.isEmpty());
  EXPECT_EQ(call("WelcomeScreen_RequestEditor"), 0);
  EXPECT_EQ(a.calls, QStringList{"none()"});
}

// Truncated, mismatched, trailing-text, empty and null documents all return 0 and reach no slot.
TEST_F(CallRegistryTest, MalformedDocumentsDispatchNothing) {
  player.registerCallback("f", &a, "f");
  for (const char* xml : {"<invoke name=\"f\"><arguments><number>1</number>",
                          "<invoke name=\"f\"><arguments><number>1</number></arguments>",
                          "<invoke name=\"f\"><arguments><number>1</number></string></arguments></invoke>",
                          "<invoke name=\"f\"><arguments><number>1</number></arguments></invoke>junk", ""}) {
    EXPECT_EQ(player.CallAppFunction(xml, nullptr), 0);
  }
  EXPECT_EQ(player.CallAppFunction(nullptr, nullptr), 0);
  EXPECT_TRUE(a.calls.isEmpty()) << qPrintable(a.calls.join(", "));
}

// A repeated (function, receiver, slot) registration keeps one record, so each slot runs once. The
// newest registrations run first, as b's hook before a's shows.
TEST_F(CallRegistryTest, LatestRegistrationRunsFirstAndRepeatsKeepOneRecord) {
  player.registerCallback("go", &a, "none");
  player.registerCallback("go", &b, "none");
  player.registerCallback("go", &a, "none");
  QStringList order;
  a.onHook = [&] { order << "a"; };
  b.onHook = [&] { order << "b"; };
  player.registerCallback("go", &a, "hook");
  player.registerCallback("go", &b, "hook");
  call("go");
  EXPECT_EQ(order, (QStringList{"b", "a"}));
  EXPECT_EQ(a.calls, (QStringList{"hook()", "none()"}));
  EXPECT_EQ(b.calls, (QStringList{"hook()", "none()"}));
}

// Unregistering must match function, receiver and slot together. A different slot or an unknown
// function removes nothing.
TEST_F(CallRegistryTest, UnregisteredRecordsAreNotCalled) {
  player.registerCallback("go", &a, "none");
  player.registerCallback("go", &b, "none");
  player.unregisterCallback("go", &a, "none");
  player.unregisterCallback("go", &b, "other");
  player.unregisterCallback("unknown", &b, "none");
  call("go");
  EXPECT_TRUE(a.calls.isEmpty());
  EXPECT_EQ(b.calls, QStringList{"none()"});
}

// a's hook was registered last, so it runs first and unregisters b's record before the walk
// reaches it.
TEST_F(CallRegistryTest, UnregisteringDuringDispatchSkipsTheRecordAndPurgesAfterwards) {
  b.answerValue = 1;
  player.registerCallback("go", &b, "answer", QVariant(0));
  player.registerCallback("go", &a, "hook");
  a.onHook = [&] { player.unregisterCallback("go", &b, "answer"); };
  call("go");
  EXPECT_EQ(a.calls, QStringList{"hook()"});
  EXPECT_TRUE(b.calls.isEmpty());

  // Erased, not merely disabled: registering again makes a fresh record
  // with the new return value (a type the slot cannot give, so it stays as
  // registered) instead of waking the old one with its int.
  a.onHook = nullptr;
  player.registerCallback("go", &b, "answer", QVariant(QString()));
  EXPECT_EQ(replyOf("go"), "<string><![CDATA[]]></string>");
}

TEST_F(CallRegistryTest, RecordsOfOtherFunctionsUnregisteredDuringDispatchArePurgedToo) {
  // The record is for "other", not the function being dispatched.
  player.registerCallback("other", &b, "answer", QVariant(0));
  player.registerCallback("go", &a, "hook");
  a.onHook = [&] { player.unregisterCallback("other", &b, "answer"); };
  call("go");
  player.registerCallback("other", &b, "answer", QVariant(QString()));
  // A fresh record reports its own registered QString value, which shows the old int record was
  // erased after the dispatch.
  EXPECT_EQ(replyOf("other"), "<string><![CDATA[]]></string>");
}

// a's hook was registered after b's record, so it runs first. Inside it, the nested "inner" call
// disables b's record. That record is kept while the outer dispatch is still running, so the
// re-registration revives it before the walk reaches it, and b runs once.
TEST_F(CallRegistryTest, NestedCallsKeepDisabledRecordsUntilTheOutermostEnds) {
  player.registerCallback("outer", &b, "none");
  player.registerCallback("outer", &a, "hook");
  Receiver inner;
  player.registerCallback("inner", &inner, "hook");
  inner.onHook = [&] { player.unregisterCallback("outer", &b, "none"); };
  a.onHook = [&] {
    call("inner");
    // Still the same record: registering enables it again, and the running
    // dispatch sees that at once.
    player.registerCallback("outer", &b, "none");
  };
  call("outer");
  EXPECT_EQ(inner.calls, QStringList{"hook()"});
  EXPECT_EQ(b.calls, QStringList{"none()"});
}

// The walk covers only the records that existed when the dispatch began. b's record, added by a's
// hook, first runs on the next call.
TEST_F(CallRegistryTest, RecordsAddedDuringDispatchWaitForTheNextCall) {
  player.registerCallback("go", &a, "hook");
  a.onHook = [&] { player.registerCallback("go", &b, "none"); };
  call("go");
  EXPECT_TRUE(b.calls.isEmpty());
  a.onHook = nullptr;
  call("go");
  EXPECT_EQ(b.calls, QStringList{"none()"});
}

// a runs first, adds 50 records and unregisters itself. b then purges everything, and c,
// registered first, must still be called. Each slot must still run exactly once.
TEST_F(CallRegistryTest, ReentrantRegistrationChangesDoNotDisturbTheWalk) {
  // Every slot reshapes the list that is being walked.
  Receiver c;
  player.registerCallback("go", &c, "hook");
  player.registerCallback("go", &b, "hook");
  player.registerCallback("go", &a, "hook");
  a.onHook = [&] {
    for (int i = 0; i < 50; ++i) player.registerCallback("go", &a, "none" + QString::number(i));
    player.unregisterCallback("go", &a, "hook");
  };
  b.onHook = [&] { player.purgeCallbacks(); };
  call("go");
  EXPECT_EQ(a.calls, QStringList{"hook()"});
  EXPECT_EQ(b.calls, QStringList{"hook()"});
  EXPECT_EQ(c.calls, QStringList{"hook()"});
}

// The receiver is deleted after it is registered. Its record is skipped and the next one still
// runs.
TEST_F(CallRegistryTest, DestroyedReceiversAreSkipped) {
  auto gone = std::make_unique<Receiver>();
  player.registerCallback("go", gone.get(), "none");
  player.registerCallback("go", &a, "none");
  gone.reset();
  call("go");
  EXPECT_EQ(a.calls, QStringList{"none()"});
}

// A registered QVariant gives the reply's type: the slot's return value is stored into it and
// written like variantToXml output. With no registered value, or no record at all, the reply
// pointer is left untouched.
TEST_F(CallRegistryTest, ReturnValuesReachThePlayer) {
  Receiver c;
  player.registerCallback("number", &a, "answer", QVariant(0));
  player.registerCallback("flag", &a, "flag", QVariant(false));
  player.registerCallback("words", &a, "words", QVariant(QString()));
  player.registerCallback("void", &a, "none");
  player.registerCallback("wrongType", &a, "none", QVariant(0));
  EXPECT_EQ(replyOf("number"), "<number>7</number>");
  EXPECT_EQ(replyOf("flag"), "<true/>");
  EXPECT_EQ(replyOf("words"), "<string><![CDATA[a]]]]><![CDATA[>b]]></string>");
  EXPECT_EQ(replyOf("void"), "(none)");
  // A slot that cannot give the value leaves the registered one.
  EXPECT_EQ(replyOf("wrongType"), "<number>0</number>");
  EXPECT_EQ(replyOf("unknown"), "(none)");
  // Without a reply pointer nothing is written.
  EXPECT_EQ(call("number"), 0);
}

// The records run newest first: c gives 3, b gives 2, and a, registered first, runs last with 1.
// So the reply is <number>1</number>, and c's call list shows one call.
TEST_F(CallRegistryTest, WithSeveralReturnValuesTheLastOneIsTheReply) {
  // The earlier replies are freed; the leak checker sees any that are not.
  Receiver c;
  a.answerValue = 1;
  b.answerValue = 2;
  c.answerValue = 3;
  player.registerCallback("n", &a, "answer", QVariant(0));
  player.registerCallback("n", &b, "answer", QVariant(0));
  player.registerCallback("n", &c, "answer", QVariant(0));
  EXPECT_EQ(replyOf("n"), "<number>1</number>");
  EXPECT_EQ(c.calls, QStringList{"answer()"});
}

TEST_F(CallRegistryTest, TraceNamesTheFunctionOnly) {
  // Static because the handler is a lambda with no captures, which is what lets it convert to a
  // QtMessageHandler.
  static QStringList messages;
  messages.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
  const QByteArray ticket =
      "<invoke name=\"signinEventHandler\" returntype=\"xml\"><arguments><string>ticket=SECRET-TICKET"
      "</string></arguments></invoke>";
  // With call tracing off this call must log nothing, as the count of two below checks.
  player.CallAppFunction(ticket.constData(), nullptr);
  // The movie's own trace texts are quiet while tracing is off.
  VRKMirlaPlayerInstance& instance = player;
  instance.trace("movie got ticket=SECRET-3");
  instance.traceWithValue("movie got ticket=SECRET-4", 1);
  player.setTraceCalls(true);
  instance.trace("movie trace on");
  player.CallAppFunction(ticket.constData(), nullptr);
  // A document that does not parse is traced with a fixed phrase, so none of its text reaches the
  // log.
  player.CallAppFunction("<invoke name=\"x\"><string>SECRET-2", nullptr);
  qInstallMessageHandler(previous);
  // Only the two calls made after tracing was turned on are logged, and each gives the function
  // name alone.
  EXPECT_EQ(messages.filter("CallAppFunction"),
            (QStringList{"QtMirlaPlayer::CallAppFunction: signinEventHandler",
                         "QtMirlaPlayer::CallAppFunction: (not a well-formed call)"}));
  // No argument text from any call or movie trace appears in any message.
  EXPECT_TRUE(messages.filter("SECRET").isEmpty()) << qPrintable(messages.join("\n"));
  EXPECT_EQ(messages.filter("movie trace"), QStringList{"movie trace on"});
}

}  // namespace

#include "registry_test.moc"
