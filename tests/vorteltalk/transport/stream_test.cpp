/*
 * Tests InterAppStream, the named datagram endpoint between processes built on platform mailslots.
 * A name, compared without regard to case, has at most one open reader. Writers send whole
 * datagrams to a name; the reader moves them with readMessage into a pending list, and takeText
 * drains that list in order. Further tests cover reads from several threads at once and writes to
 * names nobody reads. They also cover the separate mailslot folder used without a user id, the
 * numbered fall-back names tried by openInterAppStream and openPingStream, and the process-wide
 * ping stream.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/mailslot.h"
#include "platform/paths.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/utils/vt_utils.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::InterAppStream;
using QvObjects::QoString;

class StreamTest : public vttest::VtTest {};

TEST_F(StreamTest, ANameHasOneReader) {
  // Held by unique_ptr so the reader can be closed in the middle of the test with reset.
  auto first = std::make_unique<InterAppStream>("tqleditor-7.0");
  ASSERT_TRUE(first->isOpen());
  InterAppStream second("TQLEditor-7.0");
  // Differs only in case, so it fails to open.
  EXPECT_FALSE(second.isOpen()) << "names ignore case";
  EXPECT_FALSE(second.isNameFree("tqleditor-7.0"));
  // Closing the first reader frees the name at once. second stays closed because it does not
  // retry, but a new stream can open the name.
  first.reset();
  EXPECT_TRUE(second.isNameFree("tqleditor-7.0"));
  InterAppStream third("tqleditor-7.0");
  EXPECT_TRUE(third.isOpen());
}

TEST_F(StreamTest, DatagramsComeWholeAndOneAtATime) {
  InterAppStream reader("tqleditor-7.0");
  InterAppStream writer("tqllauncher-7.0");
  std::string big(5000, '\0');
  // An a-to-z pattern, so a lost or shifted byte shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(writer.write("tqleditor-7.0", QoString(big.c_str())));
  ASSERT_TRUE(writer.write("tqleditor-7.0", QoString("second")));
  EXPECT_TRUE(reader.hasMessage());
  ASSERT_TRUE(reader.readMessage());
  ASSERT_TRUE(reader.readMessage());
  EXPECT_FALSE(reader.readMessage());
  // Each readMessage moves one datagram and returns false when none is waiting. After two calls,
  // both datagrams are pending.
  EXPECT_EQ(reader.pendingCount(), 2);
  const QoString first = reader.takeText();
  // Compared with an explicit length, so all 5000 bytes are checked.
  EXPECT_EQ(std::string(first.c_str(), static_cast<size_t>(first.length())), big);
  EXPECT_STREQ(reader.takeText().c_str(), "second");
  EXPECT_TRUE(reader.isEmpty());
  // takeText on an empty list returns an empty string.
  EXPECT_STREQ(reader.takeText().c_str(), "");
}

// A stream is read by the pump and by the background thread, and a probe
// waits on one: waiting and plain reads from several threads at once lose
// nothing and keep the order.
TEST_F(StreamTest, WaitingAndPlainReadsFromSeveralThreadsKeepEveryDatagramInOrder) {
  InterAppStream reader("tqleditor-7.0");
  InterAppStream writer("tqllauncher-7.0");
  ASSERT_TRUE(reader.isOpen());
  constexpr int kCount = 400;
  const auto numbered = [](int i) {
    std::string text("m");
    text += std::to_string(i);
    return text;
  };
  std::atomic<bool> done{false};
  std::thread sending([&writer, &numbered] {
    for (int i = 0; i < kCount; ++i) {
      const std::string text = numbered(i);
      // writeWaiting gives up after its wait when the reader's mailslot stays full; the outer loop
      // retries until the datagram goes.
      while (!writer.writeWaiting("tqleditor-7.0", QoString(text.c_str()), 1000)) {
      }
    }
  });
  // Two readers compete: one blocks in readMessageWaiting(20), the other polls hasMessage. Both
  // feed the same pending list.
  std::thread waiting([&] {
    while (!done.load()) reader.readMessageWaiting(20);
  });
  std::thread polling([&] {
    while (!done.load()) {
      if (reader.hasMessage()) reader.readMessage();
    }
  });
  std::vector<std::string> taken;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The main thread drains the list, yielding while it is empty, for at most 60 s.
  while (taken.size() < static_cast<size_t>(kCount) && std::chrono::steady_clock::now() < limit) {
    if (reader.isEmpty()) {
      std::this_thread::yield();
      continue;
    }
    taken.emplace_back(reader.takeText().c_str());
  }
  // The readers stop only after all 400 datagrams are taken or time runs out; the sender ends by
  // itself after its last write.
  done = true;
  sending.join();
  waiting.join();
  polling.join();
  ASSERT_EQ(taken.size(), static_cast<size_t>(kCount));
  // The order taken must equal the sending order, even though two threads moved the datagrams.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(taken[static_cast<size_t>(i)], numbered(i));
  // No stray datagram remains: a 10 wait finds nothing.
  EXPECT_FALSE(reader.readMessageWaiting(10));
}

TEST_F(StreamTest, WritesFailAtOnceWithoutAReader) {
  InterAppStream writer("tqllauncher-7.0");
  // A name without a reader fails at once instead of waiting.
  EXPECT_FALSE(writer.write("tqlnobody-1.0", QoString("x")));
  EXPECT_FALSE(writer.write("", QoString("x")));
  // The stream need not be open to write.
  InterAppStream reader("tqleditor-7.0");
  InterAppStream taken("tqleditor-7.0");
  ASSERT_FALSE(taken.isOpen());
  // taken could not open the name held by reader, yet its write to that name still reaches reader.
  EXPECT_TRUE(taken.write("tqleditor-7.0", QoString("x")));
}

TEST_F(StreamTest, WithoutAUserIdTheMailslotsLieApartFromTheLocks) {
  // The per-user registry cannot be made (a file stands where its folder
  // belongs, which stops root too), so the process has no user id.
  QvObjects::clearSuppliedPlatformIds();
  // Shutting down makes getUserId look again, and it finds the registry folder blocked by a file.
  QvObjects::shutdownPlatform();
  std::filesystem::create_directories(world().path("config/zerin"));
  std::ofstream(world().path("config/zerin/registry")) << "not a folder";
  ASSERT_STREQ(QvObjects::getUserId().c_str(), "");

  InterAppStream reader("tqleditor-7.0");
  ASSERT_TRUE(reader.isOpen());
  // The launcher holds its single-instance lock and opens its own endpoint
  // of the same name.
  platform::InstanceLock single("tqllauncher-7.0");
  ASSERT_TRUE(single.held());
  InterAppStream writer("tqllauncher-7.0");
  EXPECT_TRUE(writer.isOpen());
  ASSERT_TRUE(writer.write("tqleditor-7.0", QoString("hello")));
  ASSERT_TRUE(reader.readMessage());
  EXPECT_STREQ(reader.takeText().c_str(), "hello");
  // Without an id, socketPath puts the mailslot under "%noid" in the user runtime folder.
  EXPECT_EQ(std::filesystem::path(platform::mailslot::socketPath("", "tqleditor-7.0")).parent_path(),
            std::filesystem::path(platform::paths::userRuntimeFolder()) / "%noid");

  // The stream the library opens at its start.
  ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
  ASSERT_TRUE(QvObjects::getProcessStream()->isOpen());
  // A write to the "#ping" name reaches the process stream opened by openPingStream.
  ASSERT_TRUE(writer.write("tqllauncher-7.0#ping", QoString("ping")));
  EXPECT_TRUE(QvObjects::getProcessStream()->readMessage());

  // A process with an id does not reach it: the id is its own namespace.
  QvObjects::setPlatformIds("C0FFEE", nullptr);
  InterAppStream withId("tqllauncher-7.0");
  EXPECT_FALSE(withId.write("tqleditor-7.0", QoString("x")));
}

TEST_F(StreamTest, OpeningFallsBackToInstances) {
  std::vector<std::unique_ptr<InterAppStream>> held;
  // The first call gets the plain name.
  held.emplace_back(QvObjects::VortelTalkUtils::openInterAppStream("tqleditor-7.0"));
  ASSERT_NE(held.back(), nullptr);
  EXPECT_STREQ(held.back()->getName().c_str(), "tqleditor-7.0");
  // The next eight calls get "tqleditor_1-7.0" to "tqleditor_8-7.0", with the instance number
  // inserted before the version.
  for (int i = 1; i <= 8; ++i) {
    held.emplace_back(QvObjects::VortelTalkUtils::openInterAppStream("tqleditor-7.0"));
    ASSERT_NE(held.back(), nullptr);
    EXPECT_EQ(std::string(held.back()->getName().c_str()), "tqleditor_" + std::to_string(i) + "-7.0");
  }
  // With all nine names held, another call returns nullptr.
  EXPECT_EQ(QvObjects::VortelTalkUtils::openInterAppStream("tqleditor-7.0"), nullptr);
  // A name that already carries an instance number is tried only as given.
  EXPECT_EQ(QvObjects::VortelTalkUtils::openInterAppStream("tqleditor_1-7.0"), nullptr)
      << "a name with an instance has no fall-back";
  EXPECT_EQ(QvObjects::VortelTalkUtils::openInterAppStream(""), nullptr);
}

TEST_F(StreamTest, ProcessStreamNamedAfterTheOwnSpecifier) {
  ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
  EXPECT_STREQ(QvObjects::getProcessStream()->getName().c_str(), "tqllauncher-7.0#ping");
  // The process stream holds the "#ping" name, so this blocker cannot open it.
  InterAppStream blocker("tqllauncher-7.0#ping");  // nobody else can take it now
  EXPECT_FALSE(blocker.isOpen());
  // Deleting the process stream frees its name; taken then claims it, so reopening falls back to
  // instance 1.
  QvObjects::deleteProcessStream();
  std::vector<std::unique_ptr<InterAppStream>> taken;
  taken.push_back(std::make_unique<InterAppStream>("tqllauncher-7.0#ping"));
  ASSERT_TRUE(QvObjects::openPingStream("tqllauncher-7.0"));
  EXPECT_STREQ(QvObjects::getProcessStream()->getName().c_str(), "tqllauncher_1-7.0#ping");
  QvObjects::deleteProcessStream();
  // Holds instances 1 to 8, since the process stream that held instance 1 was deleted above.
  for (int i = 1; i <= 8; ++i) {
    taken.push_back(std::make_unique<InterAppStream>(("tqllauncher_" + std::to_string(i) + "-7.0#ping").c_str()));
  }
  // With the plain name and all eight instances taken, openPingStream returns false. A process
  // stream still exists, under the name "interappstream-1.0".
  EXPECT_FALSE(QvObjects::openPingStream("tqllauncher-7.0"));
  ASSERT_NE(QvObjects::getProcessStream(), nullptr);
  EXPECT_STREQ(QvObjects::getProcessStream()->getName().c_str(), "interappstream-1.0");
}

}  // namespace
