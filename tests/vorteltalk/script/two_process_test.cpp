// Two applications that talk through scripts: this process sends from a
// script with callbacks; the peer runs what it receives in its engine.
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "vorteltalk/script/script_fixture.h"

namespace {

using vtscripttest::VortelTalk;

class TwoProcessScriptTest : public vtscripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // Both processes stamp messages with the real clock.
    QvObjects::setClockForTesting(nullptr);
    // A time limit given to ask applies to that body alone in the peer.
    run("var got = []; function ask(body, limit) {"
        " var m = new VortelTalk(); m.target = 'tqlpeer-1.0'; m.body = body;"
        " if (limit) m.headers['X-Time-Limit'] = String(limit);"
        " m.onResult = function (r) { got.push('result ' + r.body); };"
        " m.onError = function (r) { got.push('error ' + r.headers['Error-Code']); };"
        " return m.send(); }");
  }

  // Pumps until the script has count answers.
  std::string waitForAnswers(size_t count) {
    const double limit = QvObjects::getMonotonicMs() + 30000;
    while (QvObjects::getMonotonicMs() < limit && run("got.length") != std::to_string(count)) {
      VortelTalk::pump(3);
      QvObjects::sleepMs(5);
    }
    return run("got.join(',')");
  }
};

TEST_F(TwoProcessScriptTest, ScriptsAskAndAnswerAcrossProcesses) {
  testsupport::ChildProcess peer;
  ASSERT_TRUE(peer.start({VORTELTALK_SCRIPT_PEER, kUserId, kDigestKey, "tqlpeer-1.0"}));
  ASSERT_EQ(peer.readLine(), "ready");

  EXPECT_EQ(run("ask('6*7')"), "true");
  EXPECT_EQ(waitForAnswers(1), "result 42");
  // A body that never ends is interrupted and answered with an error ...
  EXPECT_EQ(run("ask('while (true) {}', 300)"), "true");
  EXPECT_EQ(waitForAnswers(2), "result 42,error " + std::to_string(QvScript::kErrTimeLimit));
  // ... and the peer goes on answering.
  // A body with one backslash in a string literal: doubled on the wire, so
  // that the peer's eval reads one again.
  EXPECT_EQ(run("ask(\"'back\\\\slash'\")"), "true");
  EXPECT_EQ(waitForAnswers(3), "result 42,error 27,result back\\slash");

  EXPECT_EQ(run("ask('finished = true')"), "true");
  EXPECT_EQ(peer.wait(), 0);
}

}  // namespace
