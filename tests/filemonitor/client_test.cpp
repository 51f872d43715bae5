// The client against the stand-in service over a real socket.
#include "filemonitor/zasrvclientlibrary.h"

#include <algorithm>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "filemonitor/standin_service.h"
#include "platform/ksbase.h"
#include "platform/namedpipe.h"
#include "support/temp_world.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::StandInService;
using testsupport::TempWorld;

const std::u16string kPipe = ZAsrv::ServicePipeName;
constexpr uint32_t kSession = 0x1234ABCD;

// Makes count distinct paths, each "/content/" plus length copies of 'd' plus the decimal index.
// For example, count 2 and length 3 give /content/ddd0 and /content/ddd1.
std::vector<std::u16string> numberedPaths(size_t count, size_t length = 8) {
  std::vector<std::u16string> paths;
  for (size_t i = 0; i < count; ++i) {
    std::u16string path = u"/content/" + std::u16string(length, u'd');
    // The digits from to_string are ASCII, so each char widens to the same UTF-16 unit.
    for (char c : std::to_string(i)) path += char16_t(c);
    paths.push_back(path);
  }
  return paths;
}

// What a call threw: nothing, an ExSystem with its error, or an ExMessage.
struct Outcome {
  // The defaulted == compares kind, code and text, so a whole result can be checked against one
  // constant.
  enum Kind { Nothing, System, Message } kind = Nothing;
  int code = 0;
  std::u16string text;
  bool operator==(const Outcome&) const = default;
};

// Runs call and reports how it ended. An exception of any other type escapes and fails the test.
template <typename Call>
Outcome outcomeOf(Call call) {
  try {
    call();
  } catch (const Ks::ExSystem& e) {
    // Every system error the client raises must name the client library as its source.
    EXPECT_EQ(e.where().sourceName(), "zasrvclientlibrary");
    // Only the error's value is kept; its category is not compared.
    return {Outcome::System, e.code().value(), {}};
  } catch (const ZAsrv::ExMessage& e) {
    return {Outcome::Message, e.code(), e.message()};
  }
  // A normal return gives the default Outcome, which equals Outcome{}.
  return {};
}

// Lets gtest print an Outcome when a comparison fails. The text is shown only by its length,
// because the standard ostream has no inserter for std::u16string.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "kind " << o.kind << " code " << o.code << " text of " << o.text.size() << " units";
}

const Outcome kInvalidLength{Outcome::Message, 0, u"Message Format, Invalid Length"};
// What every request raises once the client's pipe has been closed.
const Outcome kNotConnected{Outcome::System, ENOTCONN, {}};

// Every request of a client whose pipe is closed throws, sends nothing and
// leaves the caller's lists as they were.
void expectEveryRequestRefused(ZAsrv::Client& client) {
  // These are non-empty sentinels. The checks at the end show that a refused query neither clears
  // nor appends to the caller's output.
  std::vector<std::u16string> list{u"kept"};
  ZAsrv::Groups groups{{u"kept", {}}};
  // One entry per kind of request the client can make, named so that a failure says which one did
  // not refuse.
  const std::pair<const char*, std::function<void()>> requests[] = {
      {"SendFoldersWithFlags", [&] { client.SendFoldersWithFlags({u"/never"}, true, true, true); }},
      {"SendFolders", [&] { client.SendFolders({u"/never"}); }},
      {"SendGroups",
       [&] {
         client.SendGroups({{u"G", {u"never"}}});
       }},
      {"QueryList", [&] { client.QueryList(list); }},
      {"QueryGroups", [&] { client.QueryGroups(1, groups); }},
      {"Hello", [&] { client.Hello(); }},
      {"Receive", [&] { client.Receive(1, 1); }},
  };
  for (const auto& [name, request] : requests) EXPECT_EQ(outcomeOf(request), kNotConnected) << name;
  EXPECT_EQ(list, std::vector<std::u16string>{u"kept"});
  EXPECT_EQ(groups, (ZAsrv::Groups{{u"kept", {}}}));
}

TEST(FileMonitorClient, GreetingTakesTheSessionAndFoldersGoWithIt) {
  TempWorld world;
  StandInService service(world, {"--session", std::to_string(kSession)});
  // Resets the process-wide tag counter, so the greeting carries tag 1 and the folders request tag
  // 2, matching the builders below.
  ZAsrv::nextTagId = 0;
  {
    // The inner scope destroys the client before the recorded requests are read.
    ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
    EXPECT_TRUE(client.HasSession());
    client.SendFoldersWithFlags({u"/content/Photo Fabrillas/frames"}, true, true, true);
  }
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  ZAsrv::MessageBuffer expected;
  // The greeting goes out with session 0. The folders request after it must carry kSession, which
  // only the greeting's reply supplied.
  ZAsrv::BuildHello(expected, 1, 0, ZAsrv::ClientIdentity{}, 0, 1);
  EXPECT_EQ(requests[0].bytes, expected);
  // The builder replaces the buffer's contents, so expected can be reused.
  ZAsrv::BuildFoldersWithFlags(expected, 2, kSession, {u"/content/Photo Fabrillas/frames"}, 1, 1, 1);
  EXPECT_EQ(requests[1].bytes, expected);
}

TEST(FileMonitorClient, PathsGoFifteenAMessageWithConsecutiveTags) {
  // paths is how many paths to send, and batches is the expected size of each message after the
  // greeting. Zero paths send nothing but the greeting, and 31 paths split as 15, 15, 1.
  struct Case {
    size_t paths;
    bool withFlags;
    std::vector<size_t> batches;
  } cases[] = {
      {0, true, {}},       {1, false, {1}},      {15, true, {15}},
      {16, true, {15, 1}}, {16, false, {15, 1}}, {31, false, {15, 15, 1}},
  };
  for (const auto& c : cases) {
    TempWorld world;
    StandInService service(world, {"--session", std::to_string(kSession)});
    const auto paths = numberedPaths(c.paths);
    {
      ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
      if (c.withFlags) client.SendFoldersWithFlags(paths, true, false, true);
      else client.SendFolders(paths);
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1 + c.batches.size()) << c.paths;
    // Tags are taken relative to the greeting's, because the counter is not reset here and keeps
    // rising across cases.
    const uint32_t helloTag = requests[0].header.tagId;
    size_t next = 0;
    for (size_t i = 0; i < c.batches.size(); ++i) {
      // Slices the next batch out of paths; next counts the paths already covered.
      const std::vector<std::u16string> batch(paths.begin() + long(next), paths.begin() + long(next + c.batches[i]));
      next += c.batches[i];
      ZAsrv::MessageBuffer expected;
      // Batches take the tags right after the greeting's. For example, a greeting tag of 10 gives
      // batches 11, 12 and 13.
      const uint32_t tag = helloTag + 1 + uint32_t(i);
      // The flags true, false, true go out as the words 1, 0, 1.
      if (c.withFlags) ZAsrv::BuildFoldersWithFlags(expected, tag, kSession, batch, 1, 0, 1);
      else ZAsrv::BuildFolders(expected, tag, kSession, batch);
      EXPECT_EQ(requests[1 + i].bytes, expected) << c.paths << " batch " << i;
    }
  }
}

TEST(FileMonitorClient, AWrongTagStopsTheLaterBatchesAndTheClientGoesOn) {
  TempWorld world;
  // The fault hits the third request. The greeting is request 1, so this is the second batch of
  // the 40 paths (15, 15, 10).
  StandInService service(world, {"--fault", "3=wrongtag"});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  EXPECT_EQ(outcomeOf([&] { client.SendFoldersWithFlags(numberedPaths(40), true, true, true); }),
            (Outcome{Outcome::Message, 0, u"Message Format, Invalid Tag Id"}));
  // Only the greeting and two batches were recorded; the third batch of 10 was never sent.
  ASSERT_EQ(service.requests().size(), 3u);

  // The reply was read whole, so the connection is still good.
  client.SendFolders({u"/after"});
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The tag counter kept counting through the failure, so the next request takes the following
  // tag.
  EXPECT_EQ(requests[3].header.tagId, requests[2].header.tagId + 1);
}

TEST(FileMonitorClient, RefusedRepliesBecomeExMessages) {
  struct Case {
    const char* fault;
    Outcome expected;
  } cases[] = {
      {"2=error:5", {Outcome::Message, 5, u""}},
      {"2=error:5:first", {Outcome::Message, 5, u"first"}},
      {"2=error:5:first:second", {Outcome::Message, 5, u"first"}},
      {"2=status:1", {Outcome::Message, 0, u"Invalid Response"}},
      {"2=wrongsession", {Outcome::Message, 0, u"Message Format, Invalid Session Id"}},
      {"2=emptyerror", kInvalidLength},
      {"2=emptystatus", kInvalidLength},
  };
  // Each fault hits request 2, the first SendFoldersWithFlags. Only the first string of an error
  // becomes its text. A nonzero status gives code 0 with "Invalid Response". An error or status
  // reply without its payload fails on length.
  for (const auto& c : cases) {
    TempWorld world;
    StandInService service(world, {"--fault", c.fault});
    ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
    EXPECT_EQ(outcomeOf([&] { client.SendFoldersWithFlags({u"/a"}, true, true, true); }), c.expected) << c.fault;
    // The next request succeeds on the same client, so a refused reply leaves the connection open.
    EXPECT_EQ(outcomeOf([&] { client.SendFolders({u"/b"}); }), Outcome{}) << c.fault;
  }
}

TEST(FileMonitorClient, AFailedGreetingFailsTheConstructor) {
  struct Case {
    const char* fault;
    Outcome expected;
  } cases[] = {
      {"1=shorthello", kInvalidLength},
      {"1=error:9:busy", {Outcome::Message, 9, u"busy"}},
      {"1=wrongtag", {Outcome::Message, 0, u"Message Format, Invalid Tag Id"}},
      {"1=oversize", kInvalidLength},
      {"1=close", {Outcome::System, EPIPE, {}}},
      {"1=truncate", {Outcome::System, EPIPE, {}}},
  };
  // Faults on request 1 hit the greeting, so the constructor itself throws. Malformed replies
  // become ExMessage; a closed or cut-off connection becomes EPIPE.
  for (const auto& c : cases) {
    TempWorld world;
    StandInService service(world, {"--fault", c.fault});
    EXPECT_EQ(outcomeOf([&] { ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{}); }), c.expected) << c.fault;
  }
}

TEST(FileMonitorClient, NoServiceThrowsExSystem) {
  TempWorld world;
  // With nothing listening, the connect fails with ENOENT, the code for a socket path that does
  // not exist.
  EXPECT_EQ(outcomeOf([&] { ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{}); }),
            (Outcome{Outcome::System, ENOENT, {}}));
  // A service that stopped: its socket is gone too.
  { StandInService service(world, {}); }
  EXPECT_EQ(outcomeOf([&] { ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{}); }),
            (Outcome{Outcome::System, ENOENT, {}}));
}

TEST(FileMonitorClient, EndOfFileMidPayloadThrowsWithoutWaitingForTheTimeOut) {
  TempWorld world;
  // Sets a two-minute read time-out. A result well under 60 seconds then shows the client stopped
  // at end of file rather than waiting out the time-out.
  world.set("ZERIN_PIPE_TIMEOUT_MS", "120000");
  StandInService service(world, {"--fault", "2=truncate"});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  std::vector<std::u16string> list;
  const auto start = std::chrono::steady_clock::now();
  // Request 2 is QueryList, and the service cuts its reply inside the payload.
  EXPECT_EQ(outcomeOf([&] { client.QueryList(list); }), (Outcome{Outcome::System, EPIPE, {}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  // The broken connection is closed: later requests fail and send nothing.
  expectEveryRequestRefused(client);
  // Only the greeting and the query reached the service; the refused requests sent nothing.
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(FileMonitorClient, SilenceEndsInTheTimeOut) {
  TempWorld world;
  // Long enough for the greeting on a loaded machine; short for the test.
  world.set("ZERIN_PIPE_TIMEOUT_MS", "3000");
  StandInService service(world, {"--fault", "2=silence"});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  // The service never answers request 2. The read ends after the 3000 ms time-out with ETIMEDOUT,
  // and the client closes its pipe.
  EXPECT_EQ(outcomeOf([&] { client.SendFoldersWithFlags({u"/a"}, true, true, true); }),
            (Outcome{Outcome::System, ETIMEDOUT, {}}));
  expectEveryRequestRefused(client);
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(FileMonitorClient, AnOversizeReplyIsRefusedBeforeItsPayload) {
  TempWorld world;
  StandInService service(world, {"--fault", "2=oversize"});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  // The reply header claims an oversize payload, and the client refuses it with code 0 and the
  // length text.
  EXPECT_EQ(outcomeOf([&] { client.SendFolders({u"/a"}); }), kInvalidLength);
  // Here the payload stays unread and the client closes, so later requests are refused. After a
  // wrong tag, by contrast, the reply was read whole and the client went on.
  expectEveryRequestRefused(client);
  EXPECT_EQ(service.requests().size(), 2u);
}

TEST(FileMonitorClient, ALargeReplyThenASmallOne) {
  TempWorld world;
  StandInService service(world, {});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  // Makes 100 paths of about 111 characters each. They go out as six messages of 15 and one of 10.
  const auto paths = numberedPaths(100, 100);
  client.SendFolders(paths);
  std::vector<std::u16string> listed;
  client.QueryList(listed);  // about 21000 bytes
  EXPECT_EQ(listed, paths);

  client.SendFolders({u"/small"});
  // QueryList appends: the kept entry, the 100 paths and /small make 102, in the order sent.
  std::vector<std::u16string> more{u"kept"};
  client.QueryList(more);
  ASSERT_EQ(more.size(), 102u);
  EXPECT_EQ(more.front(), u"kept");
  EXPECT_EQ(more.back(), u"/small");
}

TEST(FileMonitorClient, LongPathsMakeRequestsPastTheOldBufferSize) {
  TempWorld world;
  StandInService service(world, {});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  // Fifteen paths fill exactly one message, so request 2 alone carries all of them, more than 15 ×
  // 8000 bytes of text.
  const auto paths = numberedPaths(15, 4000);
  client.SendFoldersWithFlags(paths, true, true, true);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GT(requests[1].bytes.size(), ZAsrv::Client::MessageBufferSize * 7);
  std::vector<std::u16string> listed;
  client.QueryList(listed);
  EXPECT_EQ(listed, paths);
}

TEST(FileMonitorClient, RepliesArrivingOneByteAtATime) {
  TempWorld world;
  // --split makes the service send replies one byte at a time, so every header and payload must be
  // assembled from many short reads.
  StandInService service(world, {"--split"});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  EXPECT_TRUE(client.HasSession());
  client.SendFoldersWithFlags({u"/a", u"/b"}, true, true, true);
  client.SendGroups({{u"G", {u"x"}}});
  std::vector<std::u16string> listed;
  client.QueryList(listed);
  EXPECT_THAT(listed, testing::ElementsAre(u"/a", u"/b"));
  ZAsrv::Groups groups;
  client.QueryGroups(1, groups);
  EXPECT_EQ(groups, (ZAsrv::Groups{{u"G", {u"x"}}}));
}

TEST(FileMonitorClient, GroupsGoFifteenItemsAMessageUnderTheirNames) {
  TempWorld world;
  StandInService service(world, {"--session", std::to_string(kSession)});
  const auto twenty = numberedPaths(20);
  const std::vector<std::u16string> first15(twenty.begin(), twenty.begin() + 15);
  const std::vector<std::u16string> last5(twenty.begin() + 15, twenty.end());
  {
    ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
    // Twenty items in one group go as two messages under the same name, 15 items and then 5.
    client.SendGroups({{u"one", twenty}});
    // B has no items and is left out, leaving one message with A only.
    client.SendGroups({{u"A", {u"x", u"y"}}, {u"B", {}}});
    // A single empty group sends no message at all.
    client.SendGroups({{u"empty", {}}});
    // A message fills across groups: 10 of P, then 5 of Q, then Q's last item.
    const auto ten = numberedPaths(10), six = numberedPaths(6, 3);
    client.SendGroups({{u"P", ten}, {u"Q", six}});
  }
  const auto requests = service.requests();
  // The greeting, two messages for "one", one for A and B, none for "empty", and two for P and Q.
  ASSERT_EQ(requests.size(), 1u + 2 + 1 + 2);
  const uint32_t tag = requests[0].header.tagId;
  ZAsrv::MessageBuffer expected;
  ZAsrv::BuildGroups(expected, tag + 1, kSession, {{u"one", first15}});
  EXPECT_EQ(requests[1].bytes, expected);
  ZAsrv::BuildGroups(expected, tag + 2, kSession, {{u"one", last5}});
  EXPECT_EQ(requests[2].bytes, expected);
  ZAsrv::BuildGroups(expected, tag + 3, kSession, {{u"A", {u"x", u"y"}}});
  EXPECT_EQ(requests[3].bytes, expected);
  // Matches the 76-byte payload worked out in the protocol test for the same groups.
  EXPECT_EQ(requests[3].header.payloadLength, 76u);
  const auto ten = numberedPaths(10), six = numberedPaths(6, 3);
  // The fourth message fills to 15 across groups: all 10 items of P and the first 5 of Q.
  ZAsrv::BuildGroups(expected, tag + 4, kSession, {{u"P", ten}, {u"Q", {six.begin(), six.begin() + 5}}});
  EXPECT_EQ(requests[4].bytes, expected);
  ZAsrv::BuildGroups(expected, tag + 5, kSession, {{u"Q", {six.back()}}});
  EXPECT_EQ(requests[5].bytes, expected);
}

TEST(FileMonitorClient, ClosingTwiceAndAfterTheServiceIsGone) {
  TempWorld world;
  // Held in a unique_ptr so the service can be stopped while the client still exists.
  auto service = std::make_unique<StandInService>(world, std::vector<std::string>{});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  service.reset();
  // Closing after the service is gone, and closing a second time, both return without throwing.
  EXPECT_EQ(outcomeOf([&] { client.Close(); }), Outcome{});
  EXPECT_EQ(outcomeOf([&] { client.Close(); }), Outcome{});
  expectEveryRequestRefused(client);
}

TEST(FileMonitorClient, AWriteToAServiceThatIsGoneFailsAndClosesTheClient) {
  TempWorld world;
  auto service = std::make_unique<StandInService>(world, std::vector<std::string>{});
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  service.reset();
  EXPECT_EQ(outcomeOf([&] { client.SendFolders({u"/a"}); }).kind, Outcome::System);
  expectEveryRequestRefused(client);
}

TEST(FileMonitorClient, ASilentClientDoesNotHoldUpTheService) {
  TempWorld world;
  // Uses a 60-second read time-out. If the half-sent header held up the service, the requests
  // below would wait that long.
  StandInService service(world, {"--read-timeout", "60000"});
  // A client that stops in the middle of its greeting's header.
  platform::NamedPipeClient silent;
  ASSERT_TRUE(silent.open(kPipe));
  // Sends two bytes, fewer than a header, and then nothing more while the pipe stays open.
  ASSERT_TRUE(silent.write("\x01\x01", 2));
  // This second connection is served while the first one is stalled mid-header.
  ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
  client.SendFolders({u"/a"});
  std::vector<std::u16string> listed;
  client.QueryList(listed);
  EXPECT_EQ(listed, std::vector<std::u16string>{u"/a"});
}

TEST(FileMonitorClient, TheServiceDropsAClientSilentForItsReadTimeOut) {
  TempWorld world;
  // The service gives up on a connection after 200 ms without data.
  StandInService service(world, {"--read-timeout", "200"});
  platform::NamedPipeClient silent;
  // The raw client's own time-out is far longer, so a failing read points to the service closing
  // the connection.
  silent.setTimeoutMs(30000);
  ASSERT_TRUE(silent.open(kPipe));
  ASSERT_TRUE(silent.write("\x01\x01", 2));
  uint8_t byte = 0;
  EXPECT_FALSE(silent.read(&byte, 1));
  EXPECT_EQ(errno, EPIPE) << "closed by the service, not timed out here";
}

TEST(FileMonitorClient, TheFirstRequestOfTheProcessHasTagOne) {
  TempWorld world;
  StandInService service(world, {});
  // Starting from 0, the first tag handed out is 1: the greeting gets 1 and the request after it
  // gets 2.
  ZAsrv::nextTagId = 0;
  {
    ZAsrv::Client client(kPipe, ZAsrv::ClientIdentity{});
    client.SendFoldersWithFlags({u"/a"}, true, true, true);
  }
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header.tagId, 1u);
  EXPECT_EQ(requests[1].header.tagId, 2u);
}

// The service serves each connection on a thread of its own and keeps what
// they all send in one place: clients on several threads at once are each
// served whole (a mixed-up session would be refused), nothing they send is
// lost, and the service stops cleanly while they are still connected.
TEST(FileMonitorClient, ClientsOnSeveralThreadsAtOnceAreEachServedWhole) {
  constexpr int kClients = 4;
  constexpr int kBatches = 5;
  TempWorld world;
  StandInService service(world, {});
  // One slot per client thread plus the main thread. Every party arrives three times: all
  // connected, all sent, and the service stopped.
  std::barrier sync(kClients + 1);
  std::vector<Outcome> outcomes(kClients);
  std::vector<std::u16string> expected;
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    for (int b = 0; b < kBatches; ++b) {
      expected.push_back(u"/client" + std::u16string(1, char16_t(u'0' + c)) + u"/batch" +
                         std::u16string(1, char16_t(u'0' + b)));
    }
    // c is copied so each thread keeps its own index; everything else is shared by reference.
    threads.emplace_back([&, c] {
      // The optional lets the client be built inside outcomeOf and still live until the thread
      // ends, so it stays connected while the service stops.
      std::optional<ZAsrv::Client> client;
      outcomes[size_t(c)] = outcomeOf([&] {
        client.emplace(kPipe, ZAsrv::ClientIdentity{});
        sync.arrive_and_wait();  // all connected: send at once
        // Client c sends its five paths as one message each. For example, c = 2 and b = 3 pick
        // entry 13, /client2/batch3.
        for (int b = 0; b < kBatches; ++b) client->SendFolders({expected[size_t(c * kBatches + b)]});
      });
      // If the constructor threw, the first arrival was skipped. This arrival makes it up, so the
      // barrier is not left one short.
      if (!client) sync.arrive_and_wait();
      sync.arrive_and_wait();  // all sent
      sync.arrive_and_wait();  // the service has stopped
    });
  }
  // Waits for all connections, then for all sends.
  sync.arrive_and_wait();
  sync.arrive_and_wait();
  std::vector<std::u16string> listed;
  EXPECT_EQ(outcomeOf([&] {
              // A fresh client reads back what the service kept from every connection.
              ZAsrv::Client reader(kPipe, ZAsrv::ClientIdentity{});
              reader.QueryList(listed);
            }),
            Outcome{});
  const size_t recorded = service.requests().size();
  service.stop();  // expects a clean end, with the clients still connected
  // Releases the threads, which then destroy their clients after the service has stopped.
  sync.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();

  for (int c = 0; c < kClients; ++c) EXPECT_EQ(outcomes[size_t(c)], Outcome{}) << "client " << c;
  // Sends from different clients interleave in no fixed order, so both lists are sorted before
  // comparing.
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  // Each client's greeting and 5 sends, plus the reader's greeting and query: 4 × 6 + 2 = 26.
  EXPECT_EQ(recorded, size_t(kClients * (1 + kBatches) + 2));
}

}  // namespace
