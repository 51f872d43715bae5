// The script class "VortelTalk" for one message: fields, headers, the URL
// constructor, send and the reply callbacks, and received bodies run in an
// engine.
#include <gtest/gtest.h>

#include "vorteltalk/script/script_fixture.h"

namespace {

using QvObjects::QuorvelHandler;
using vtscripttest::Message;
using vtscripttest::QoString;
using vtscripttest::VortelTalk;

class MessageObjectTest : public vtscripttest::ScriptTest {};

TEST_F(MessageObjectTest, FieldsReadBackAndTimeoutIsA32BitValue) {
  auto* object = messageObject(
      "var m = new VortelTalk(); m.sender = 'tqlorganizer-7.0'; m.target = 'tqleditor-7.0';"
      " m.type = 'Debug'; m.body = 'x\\u00e9'; m.timeout = -1; m");
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->ownsMessage());
  EXPECT_EQ(run("[m.sender, m.target, m.type, m.body, m.timeout].join('|')"),
            "tqlorganizer-7.0|tqleditor-7.0|Debug|x\u00e9|-1");
  Message* message = object->getMessage();
  EXPECT_EQ(message->timeout, 4294967295LL);
  EXPECT_STREQ(message->body.c_str(), "x\xc3\xa9");
  // A new message is a "Quorvel" message of the current format.
  EXPECT_EQ(run("new VortelTalk().type"), "Quorvel");
  EXPECT_EQ(run("try { m.headers = 1; 'written' } catch (e) { e.code }"), "19");
}

TEST_F(MessageObjectTest, HeadersAreProperties) {
  auto* object = messageObject("var m = new VortelTalk(); m");
  ASSERT_NE(object, nullptr);
  object->getMessage()->setHeader("Older", "1");
  object->getMessage()->setHeader("Newer", "2");
  EXPECT_EQ(run("Object.keys(m.headers).join(',')"), "Newer,Older");
  EXPECT_EQ(run("m.headers.Older + m.headers.Newer"), "12");
  // A header the message does not have reads as undefined (code 2).
  EXPECT_EQ(run("typeof m.headers.older"), "undefined");
  EXPECT_EQ(run("m.headers['X-Mode'] = 'fast'; m.headers['X-Mode']"), "fast");
  EXPECT_STREQ(object->getMessage()->getHeader("X-Mode").c_str(), "fast");
}

TEST_F(MessageObjectTest, HeadersKeptAfterTheirMessageObjectGoReadAsEmpty) {
  run("var h = (function () { var m = new VortelTalk(); m.headers.Kind = 'k'; return m.headers; })();");
  EXPECT_EQ(run("h.Kind"), "k");
  settle();  // the message object and its message are gone now
  EXPECT_EQ(run("typeof h.Kind"), "undefined");
  EXPECT_EQ(run("try { h.Kind = 'x'; 'written' } catch (e) { e.code }"), "2");
}

struct UrlCase {
  const char* url;
  const char* expected;  // target|body|type|timeout, or "error <code>"
};

TEST_F(MessageObjectTest, ConstructorReadsAVortelTalkUrl) {
  const UrlCase cases[] = {
      {"zerin-vorteltalk:/editor/suite?body=alert(1)&type=Debug", "editor#suite|alert(1)|Debug|0"},
      {"zerin-vorteltalk:/organizer", "organizer||Quorvel|0"},
      // A "target" parameter overrides the path; unknown names are ignored.
      {"zerin-vorteltalk:/editor?target=organizer&colour=red&timeout=30", "organizer||Quorvel|30"},
      // The body is taken as the URL writes it.
      {"zerin-vorteltalk:/editor?body=a%20b=c", "editor|a%20b=c|Quorvel|0"},
      // Another scheme changes nothing.
      {"https://www.zerin.example/editor?body=x", "||Quorvel|0"},
      {"not a url", "error 19"},
      {"", "error 19"},
  };
  for (const UrlCase& c : cases) {
    const std::string script =
        std::string("var u = new VortelTalk(") + "'" + c.url + "'); [u.target, u.body, u.type, u.timeout].join('|')";
    EXPECT_EQ(run(script), c.expected) << c.url;
  }
}

TEST_F(MessageObjectTest, SendWritesTheMessageAndRestoresTheBody) {
  auto peer = this->peer("tqlpeer-1.0");
  run("var m = new VortelTalk(); m.target = 'tqlpeer-1.0'; m.body = \"alert('a\\\\b')\";");
  EXPECT_EQ(run("m.body"), "alert('a\\b')");
  EXPECT_EQ(run("m.send()"), "true");
  // The script reads its own text again.
  EXPECT_EQ(run("m.body"), "alert('a\\b')");
  auto sent = readAll(*peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_STREQ(sent[0]->body.c_str(), "alert('a\\\\b')");
  EXPECT_STREQ(sent[0]->type.c_str(), "Quorvel");
  EXPECT_STREQ(sent[0]->sender.c_str(), "tqllauncher-7.0");
  // No callbacks defined: no reply asked for.
  EXPECT_STREQ(sent[0]->responseRequest.c_str(), "");

  // Other types travel as written.
  run("var d = new VortelTalk(); d.target = 'tqlpeer-1.0'; d.type = 'Debug'; d.body = 'a\\\\b'; d.send();");
  sent = readAll(*peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_STREQ(sent[0]->body.c_str(), "a\\b");
}

TEST_F(MessageObjectTest, SendWithoutAnEndpointGivesNoResult) {
  EXPECT_EQ(run("var m = new VortelTalk(); m.sender = 'tqlnobody-1.0'; m.target = 'tqlpeer-1.0'; typeof m.send()"),
            "undefined");
}

TEST_F(MessageObjectTest, ResultCallbackIsCalledWithTheReply) {
  auto peer = this->peer("tqlpeer-1.0");
  run("var got = []; var m = new VortelTalk(); m.target = 'tqlpeer-1.0'; m.body = 'work()';"
      " m.onResult = function (r) { got.push(r.body); }; m.send();");
  auto sent = readAll(*peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_STREQ(sent[0]->responseRequest.c_str(), "Result Processed");
  EXPECT_EQ(run("VortelTalk.pendingResponses"), "1");

  deliver(resultFor(*sent[0], "42"));
  pumpAll();
  EXPECT_EQ(run("got.join(',')"), "42");
  // A handler for one serial serves one reply.
  EXPECT_EQ(run("VortelTalk.pendingResponses"), "0");
}

TEST_F(MessageObjectTest, CustomTypeCallsItsOwnCallback) {
  auto peer = this->peer("tqlpeer-1.0");
  run("var got = []; var m = new VortelTalk(); m.target = 'tqlpeer-1.0'; m.type = 'Photo';"
      " m.onResult = function (r) { got.push('plain'); };"
      " m.onResultPhoto = function (r) { got.push('photo ' + r.body); }; m.send();");
  auto sent = readAll(*peer);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_STREQ(sent[0]->responseRequest.c_str(), "Result Processed");
  deliver(resultFor(*sent[0], "done"));
  pumpAll();
  EXPECT_EQ(run("got.join(',')"), "photo done");
}

TEST_F(MessageObjectTest, CallbackThatNeverEndsIsInterrupted) {
  auto peer = this->peer("tqlpeer-1.0");
  run("var calls = 0; var m = new VortelTalk(); m.target = 'tqlpeer-1.0'; m.body = 'work()';"
      " m.onResult = function (r) { ++calls; while (true) {} }; m.send();");
  auto sent = readAll(*peer);
  ASSERT_EQ(sent.size(), 1u);
  deliver(resultFor(*sent[0], "42"));
  // The short limit covers the callback alone, never the script that sent
  // the request nor the ones that look afterwards. It may cut the callback
  // before its first step: what shows that it ran is the engine's error.
  engine_->setTimeLimit(200);
  engine_->clearError();
  pumpAll();  // comes back
  engine_->setTimeLimit(QvScript::kDefaultTimeLimitMs);
  EXPECT_EQ(engine_->getErrorCode(), QvScript::kErrTimeLimit);
  EXPECT_EQ(run("VortelTalk.pendingResponses"), "0") << "the reply was served";
}

// The launcher's form: an endpoint whose handler runs every message in an
// engine through VortelTalk.onReceive.
class ReceiveTest : public vtscripttest::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    handler_ = new QuorvelHandler(engine_);
    own_->setHandler(handler_);
    run("VortelTalk.onReceive = function (vt) { return eval(vt.body); };");
    peer_ = peer("tqlpeer-1.0");
  }

  // Delivers a body from the peer asking for its result; the reply.
  std::unique_ptr<Message> ask(const char* body, const char* type = "Quorvel") {
    Message m;
    m.target = "tqllauncher-7.0";
    m.sender = "tqlpeer-1.0";
    m.type = type;
    m.serialNumber = ++serial_;
    m.responseRequest = "Result Error";
    m.body = body;
    deliver(m);
    pumpAll();
    auto replies = readAll(*peer_);
    return replies.empty() ? nullptr : std::move(replies.back());
  }

  QuorvelHandler* handler_ = nullptr;
  std::unique_ptr<QvObjects::InterAppStream> peer_;
  uint32_t serial_ = 100;
};

TEST_F(ReceiveTest, BodyIsEvaluatedAndAnswered) {
  auto reply = ask("6*7");
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->type.c_str(), "Result");
  EXPECT_STREQ(reply->body.c_str(), "42");
  EXPECT_EQ(reply->serialNumber, 101u);
}

TEST_F(ReceiveTest, FailingBodyIsAnsweredWithAnError) {
  struct Case {
    const char* body;
    const char* code;
  } cases[] = {
      {"throw Object.assign(new Error('no'), {code: 53})", "53"},
      // Without a code of its own the failure still is one.
      {"undefinedFunction()", "1"},
      {"throw 'plain'", "1"},
  };
  for (const Case& c : cases) {
    auto reply = ask(c.body);
    ASSERT_NE(reply, nullptr) << c.body;
    EXPECT_STREQ(reply->type.c_str(), "Error") << c.body;
    EXPECT_STREQ(reply->getHeader("Error-Code").c_str(), c.code) << c.body;
  }
  // The engine's own error state is as it was.
  EXPECT_FALSE(engine_->hasError());
}

TEST_F(ReceiveTest, BodyThatNeverEndsIsInterruptedAndTheNextIsAnswered) {
  handler_->setTimeLimit(200);
  auto reply = ask("while (true) {}");
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->type.c_str(), "Error");
  EXPECT_STREQ(reply->getHeader("Error-Code").c_str(), std::to_string(QvScript::kErrTimeLimit).c_str());
  // The engine's own limit is untouched and the engine goes on; the next
  // body runs under the usual limit, so that only the endless one is cut.
  EXPECT_EQ(engine_->getTimeLimit(), QvScript::kDefaultTimeLimitMs);
  handler_->setTimeLimit(QvScript::kDefaultTimeLimitMs);
  reply = ask("'still ' + 'here'");
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply->body.c_str(), "still here");
}

TEST_F(ReceiveTest, KeptMessageObjectIsEmptyAfterItsCallback) {
  run("var kept = null; var keptHeaders = null;"
      " VortelTalk.onReceive = function (vt) { kept = vt; keptHeaders = vt.headers; return vt.body + vt.headers.Mode; "
      "};");
  Message m;
  m.target = "tqllauncher-7.0";
  m.sender = "tqlpeer-1.0";
  m.serialNumber = 7;
  m.responseRequest = "Result";
  m.body = "hello";
  m.setHeader("Mode", "fast");
  deliver(m);
  pumpAll();
  auto replies = readAll(*peer_);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_STREQ(replies[0]->body.c_str(), "hellofast");
  // The received message went with the dispatch; the object has its own.
  EXPECT_EQ(run("[kept.body, kept.sender, kept.type].join('|')"), "||Quorvel");
  EXPECT_EQ(run("typeof keptHeaders.Mode"), "undefined");
  // The headers follow the object's new message.
  EXPECT_EQ(run("kept.headers.Mode = 'slow'; keptHeaders.Mode"), "slow");
}

TEST_F(ReceiveTest, ReplyFromAnotherApplicationDoesNotReachTheCallback) {
  run("var got = []; VortelTalk.onResult = function (vt) { got.push('class ' + vt.body); };"
      " var m = new VortelTalk(); m.target = 'tqlpeer-1.0'; m.body = 'work()';"
      " m.onResult = function (r) { got.push('own ' + r.body); }; m.send();");
  auto sent = readAll(*peer_);
  ASSERT_EQ(sent.size(), 1u);
  Message forged = resultFor(*sent[0], "forged");
  forged.sender = "tqlother-1.0";
  deliver(forged);
  pumpAll();
  deliver(resultFor(*sent[0], "real"));
  pumpAll();
  EXPECT_EQ(run("got.join(',')"), "class forged,own real");
}

TEST_F(ReceiveTest, RepliesWithoutAMessageCallbackGoToTheClassCallback) {
  run("var seen = []; VortelTalk.onResult = function (vt) { seen.push(vt.body); };");
  Message reply;
  reply.target = "tqllauncher-7.0";
  reply.sender = "tqlpeer-1.0";
  reply.type = "Result";
  reply.serialNumber = 55;
  reply.resultSerial = 55;
  reply.body = "from afar";
  deliver(reply);
  pumpAll();
  EXPECT_EQ(run("seen.join(',')"), "from afar");
}

}  // namespace
