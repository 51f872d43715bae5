/*
 * Tests the echo probe in VortelTalkUtils: echoRequest writes a ping message to another
 * application's "#thread" endpoint and waits for the matching answer. Responder plays that
 * endpoint on its own thread. It reads probes from an InterAppStream and writes back the raw texts
 * its script returns, so tests can feed good, stale, foreign, hand-made or missing answers.
 * EchoTest installs a fake connector, whose application list decides what counts as installed, and
 * opens the launcher's ping stream. Further cases cover unreachable targets, messages sendEcho
 * cannot send, a missing process stream, probing every running application, and two probes at
 * once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/utils/vt_utils.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::InterAppStream;
using QvObjects::QoString;
using Message = QvObjects::VortelTalk::Message;
namespace utils = QvObjects::VortelTalkUtils;

// A "#thread" endpoint of another application, answering each probe with
// the texts its script gives (raw wire texts, written one by one).
class Responder {
 public:
  using Script = std::function<std::vector<std::string>(const Message& probe)>;

  // The thread starts in the body, after stream_ and script_ are built, because run uses both.
  Responder(const char* name, Script script) : stream_(name), script_(std::move(script)) {
    EXPECT_TRUE(stream_.isOpen()) << name;
    loop_ = std::thread([this] { run(); });
  }
  // Stops and joins before the members are destroyed; run sees stop_ within one 20 wait.
  ~Responder() {
    stop_ = true;
    loop_.join();
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  int probes() const { return probes_.load(); }

  // The answer a "#thread" endpoint gives: signed, same serial and body.
  static std::string answer(const Message& probe, const char* value, const char* from = nullptr, int serialDelta = 0,
                            const char* body = nullptr) {
    Message m;
    // The answer is addressed to the probe's sender, and by default it comes from the probe's
    // target.
    m.target = probe.sender;
    m.sender = from != nullptr ? from : probe.target.c_str();
    m.type = "ping";
    // A negative delta wraps in uint32_t, so adding it subtracts: serial 4243 with delta -1 gives
    // 4242, an earlier probe's serial.
    m.serialNumber = probe.serialNumber + static_cast<uint32_t>(serialDelta);
    m.body = body != nullptr ? body : probe.body.c_str();
    // The answer value travels in the ECHO_REQUEST header.
    m.setHeader("ECHO_REQUEST", value);
    QoString text;
    m.toString(text);
    return text.c_str();
  }

 private:
  // Waits up to 20 for a datagram, then drains all waiting datagrams before answering them in
  // order. Each probe is counted before its script runs.
  void run() {
    while (!stop_) {
      if (!stream_.waitForMessage(20)) continue;
      while (stream_.readMessage()) {
      }
      while (!stream_.isEmpty()) {
        const QoString text = stream_.takeText();
        Message probe;
        probe.fromString(text.c_str());
        ++probes_;
        for (const std::string& reply : script_(probe)) {
          // Each reply text goes out as its own datagram to the probe's sender.
          stream_.write(probe.sender.c_str(), QoString(reply.c_str()));
        }
      }
    }
  }

  InterAppStream stream_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> probes_{0};
  std::thread loop_;
};

class EchoTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    // The returned fake's apps list decides which specifiers count as installed.
    connector_ = installConnector();
    ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
  }

  static QoString ask(const char* target, const char* key, int64_t seconds, const char* body = nullptr,
                      int* count = nullptr) {
    // A serial of its own, as real probes have: a late answer to an earlier
    // probe must not pass for this one's.
    static uint32_t serial = 4242;
    QoString out;
    utils::echoRequest(out, target, true, key, ++serial, seconds, body, count);
    return out;
  }

  vttest::FakeConnector* connector_ = nullptr;
};

TEST_F(EchoTest, AnswersOfTheProbedThread) {
  Responder editor("tqleditor-7.0#thread", [](const Message& probe) -> std::vector<std::string> {
    const std::string key = probe.getHeader("ECHO_REQUEST").c_str();
    if (key == "STATUS") return {Responder::answer(probe, "IDLE")};
    // The DIAGNOSTICS reply carries its report in the body, and echoRequest returns the body
    // rather than the header value.
    if (key == "DIAGNOSTICS") return {Responder::answer(probe, "SEE BODY", nullptr, 0, "the report")};
    if (key == "NOISY") {
      // Stale and foreign answers come first; only the last one is ours.
      std::string unsigned_ =
          "Target:" + std::string(probe.sender.c_str()) +
          "\nSender:tqleditor-7.0#thread\nType:ping\nSerial Number:" + std::to_string(probe.serialNumber) +
          "\nECHO_REQUEST:forged\n\n";
      return {Responder::answer(probe, "old", nullptr, -1), Responder::answer(probe, "other", "tqlother-1.0#thread"),
              unsigned_, Responder::answer(probe, "mine")};
    }
    return {};
  });
  struct Case {
    const char* key;
    int64_t seconds;
    const char* answer;
  };
  // With 0 seconds the result is "NOERROR" without waiting for an answer. SILENT gets no reply, so
  // a 1-second wait ends in "Timeout".
  const Case cases[] = {
      {"STATUS", 10, "IDLE"},   {"DIAGNOSTICS", 10, "the report"}, {"NOISY", 10, "mine"},
      {"STATUS", 0, "NOERROR"}, {"SILENT", 1, "Timeout"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ask("tqleditor-7.0", c.key, c.seconds).c_str(), c.answer) << c.key;
}

TEST_F(EchoTest, TargetsNobodyReads) {
  // The editor is listed as installed, but nothing reads its names.
  connector_->apps.push_back({"tqleditor-7.0", "/opt/tqleditor", 0});
  struct Case {
    const char* target;
    const char* answer;
  };
  const Case cases[] = {
      {"tqleditor-7.0", "ISNOTRUNNING"},   {"tqleditor-7.0#grp", "ISNOTRUNNING"},
      {"tqlnobody-1.0", "ISNOTINSTALLED"}, {"", "INVALIDSPEC"},
      {"Not A Specifier", "INVALIDSPEC"},
  };
  for (const Case& c : cases) {
    // Starting at 7 shows that count is written: 1 for an invalid specifier, 0 otherwise.
    int count = 7;
    EXPECT_STREQ(ask(c.target, "STATUS", 10, nullptr, &count).c_str(), c.answer) << c.target;
    EXPECT_EQ(count, std::string(c.answer) == "INVALIDSPEC" ? 1 : 0) << c.target;
  }
}

TEST_F(EchoTest, MessagesThatCannotGo) {
  InterAppStream target("tqleditor-7.0#thread");
  // The process stream is fetched while locked.
  QvObjects::lockProcessStream();
  InterAppStream* stream = QvObjects::getProcessStream();
  QvObjects::unlockProcessStream();
  Message m;
  m.type = "ping";
  m.timeout = 1;
  m.serialNumber = 1;

  QoString out;
  m.sender = "tqleditor-7.0#thread";
  m.target = "tqleditor-7.0#thread";
  utils::sendEcho(m, stream, out);
  // A message whose sender equals its target gives "UNDEFINED".
  EXPECT_STREQ(out.c_str(), "UNDEFINED") << "sender and target alike";

  m.sender = "";
  utils::sendEcho(m, stream, out);
  // With an empty sender the message cannot be serialised.
  EXPECT_STREQ(out.c_str(), "MSGTOSTRINGERROR");

  // Larger than a mailslot carries: every write fails until the time is up.
  m.sender = stream->getName();
  // A 400 KiB body, so every write fails; the result is "UNDEFINED" with a timeout of 1 and also
  // with 0.
  m.body = std::string(400 * 1024, 'x').c_str();
  utils::sendEcho(m, stream, out);
  EXPECT_STREQ(out.c_str(), "UNDEFINED");
  m.timeout = 0;
  utils::sendEcho(m, stream, out);
  EXPECT_STREQ(out.c_str(), "UNDEFINED");
}

TEST_F(EchoTest, NoProcessStream) {
  QvObjects::deleteProcessStream();
  // A runtime folder that others can enter is not used: nothing can open now.
  const std::string open = world().path("open-runtime");
  std::filesystem::create_directories(open);
  // Mode 0755 lets group and others enter, so the folder is refused.
  std::filesystem::permissions(open, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  // With this runtime folder, no stream can be opened again.
  world().set("XDG_RUNTIME_DIR", open);
  EXPECT_STREQ(ask("tqleditor-7.0", "STATUS", 1).c_str(), "");
  QvObjects::VortelTalkContext* context = makeContext();
  QvObjects::VortelTalkThread thread(context, "tqllauncher-7.0");
  // The thread reports the missing stream as "NOINTERAPPSTREAM".
  EXPECT_STREQ(thread.sendEchoRequest("tqleditor-7.0", "STATUS", 1, nullptr).c_str(), "NOINTERAPPSTREAM");
}

TEST_F(EchoTest, EveryRunningApplication) {
  // Three applications are installed, but only the first two get responders below.
  connector_->apps = {{"tqleditor-7.0", "/opt/e", 0}, {"tqlorganizer-7.0", "/opt/o", 0}, {"tqlvideo-7.0", "/opt/v", 0}};
  const auto idle = [](const Message& probe) -> std::vector<std::string> { return {Responder::answer(probe, "IDLE")}; };
  Responder editor("tqleditor-7.0#thread", idle);
  Responder organizer("tqlorganizer-7.0#thread", idle);
  int count = 0;
  // Each listed application is probed once. count comes out as 2, the number of answers, and the
  // result is tqlvideo's, since it is last and not running.
  EXPECT_STREQ(ask("allRunningApps", "STATUS", 10, nullptr, &count).c_str(), "ISNOTRUNNING") << "the last one's";
  EXPECT_EQ(count, 2);
  EXPECT_EQ(editor.probes(), 1);
  EXPECT_EQ(organizer.probes(), 1);
  // The lower-case name is not the keyword; it is treated as an ordinary specifier that is not
  // installed.
  EXPECT_STREQ(ask("allrunningapps", "STATUS", 10).c_str(), "ISNOTINSTALLED")
      << "compared exactly: a name like any other";
}

TEST_F(EchoTest, ConcurrentProbesEachGetTheirOwnAnswer) {
  const auto slow = [](const Message& probe) -> std::vector<std::string> {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return {Responder::answer(probe, "slow")};
  };
  const auto quick = [](const Message& probe) -> std::vector<std::string> {
    return {Responder::answer(probe, "quick")};
  };
  Responder editor("tqleditor-7.0#thread", slow);
  Responder organizer("tqlorganizer-7.0#thread", quick);
  for (int round = 0; round < 3; ++round) {
    QoString first;
    QoString second;
    // Serials 11 and 12 differ, so each call running on the shared process stream accepts only its
    // own answer, even though the quick one arrives first.
    std::thread a([&] { utils::echoRequest(first, "tqleditor-7.0", true, "STATUS", 11, 10, nullptr, nullptr); });
    std::thread b([&] { utils::echoRequest(second, "tqlorganizer-7.0", true, "STATUS", 12, 10, nullptr, nullptr); });
    a.join();
    b.join();
    EXPECT_STREQ(first.c_str(), "slow");
    EXPECT_STREQ(second.c_str(), "quick");
  }
}

}  // namespace
