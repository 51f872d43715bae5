/*
 * Unit tests for the QvObjects base types: QoString's capacity growth, appends and assigns from
 * its own buffer, truncation, number forms, comparison and UTF-8/UTF-16 conversion; QoVector's
 * growth and its removal results; and Thread's start, join, status and wake. Most tests are tables
 * of cases run through one loop, and each failure message carries the inputs of its case. The
 * Thread tests start real threads and use no fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/base/qo_vector.h"
#include "vorteltalk/base/thread.h"

namespace {

using QvObjects::QoString;
using QvObjects::QoVector;
using QvObjects::QoVectorBase;
using QvObjects::Thread;

// Capacity is expected to be the smallest multiple of 128 with room for the text plus its NUL: 127
// characters fit in 128, 128 need 256, 255+1 = 256 need 384, and 100+27 = 127 still fit in 128
// while 100+28 = 128 move to 256.
TEST(QoStringTest, GrowthFollowsMultiplesOf128) {
  struct Case {
    int assigned;
    int appended;
    int capacity;
  };
  const Case cases[] = {
      {0, 0, 128}, {127, 0, 128}, {128, 0, 256}, {255, 1, 384}, {255, 0, 256}, {100, 27, 128}, {100, 28, 256},
  };
  for (const Case& c : cases) {
    QoString s;
    s.assign(std::string(static_cast<size_t>(c.assigned), 'a').c_str(), c.assigned);
    // Appends only when the case has an appended part, so the cases with zero test assign alone.
    if (c.appended > 0) s.append(std::string(static_cast<size_t>(c.appended), 'b').c_str(), c.appended);
    EXPECT_EQ(s.capacity(), c.capacity) << c.assigned << "+" << c.appended;
    EXPECT_EQ(s.length(), c.assigned + c.appended);
    // Whichever growth path was taken, the NUL must sit right after the last character.
    EXPECT_EQ(s.c_str()[s.length()], '\0');
  }
}

// A reserve of n is expected to leave room for n characters and the NUL: 127 stays at 128, 128
// moves to 256, a request below the current capacity (100 for 200 characters held in 256) changes
// nothing, and 700 rounds up to 768.
TEST(QoStringTest, ReserveGrowsOnlyWhenNeededAndKeepsTheText) {
  struct Case {
    int length;
    int reserved;
    int capacity;
  };
  const Case cases[] = {{0, 0, 128}, {5, 127, 128}, {5, 128, 256}, {200, 100, 256}, {200, 700, 768}};
  for (const Case& c : cases) {
    const std::string text(static_cast<size_t>(c.length), 'r');
    QoString s(text.c_str());
    s.reserve(c.reserved);
    EXPECT_EQ(s.capacity(), c.capacity) << c.length << " reserve " << c.reserved;
    EXPECT_EQ(std::string(s.c_str()), text);
    // An append after reserve checks that the length kept by the string still matches the text.
    s.append("+");
    EXPECT_EQ(s.length(), c.length + 1);
  }
}

TEST(QoStringTest, SelfAppendCopiesBeforeTheBufferMoves) {
  // 100 bytes appended to themselves need a bigger buffer; the source is the
  // old buffer itself.
  QoString s(std::string(100, 'x').c_str());
  s.append(s);
  EXPECT_EQ(s.length(), 200);
  EXPECT_EQ(std::string(s.c_str()), std::string(200, 'x'));

  QoString small("ab");
  // append returns the string itself, so the second call doubles "abab" into eight characters.
  small.append(small).append(small);
  EXPECT_STREQ(small.c_str(), "abababab");

  // Appending a part of itself, without and with growth.
  QoString part("0123456789");
  // Three bytes from offset 5 of the string's own buffer, with no growth needed in 128 bytes.
  part.append(part.c_str() + 5, 3);
  EXPECT_STREQ(part.c_str(), "0123456789567");
  // 127 characters fill the 128-byte buffer exactly, so the 27 bytes taken from offset 100 must be
  // read before growth to 256 moves the buffer: 127 + 27 = 154.
  QoString big(std::string(127, 'q').c_str());
  big.append(big.c_str() + 100, 27);
  EXPECT_EQ(big.length(), 154);
  EXPECT_EQ(big.capacity(), 256);
}

TEST(QoStringTest, AssignSuffixOfItself) {
  QoString s("12345hello");
  // A length of -1 makes assign measure the source up to its NUL; the source begins five bytes
  // into the destination.
  s.assign(s.c_str() + 5, -1);
  EXPECT_STREQ(s.c_str(), "hello");
  EXPECT_EQ(s.length(), 5);
}

// truncate returns its argument in each case but shortens only for 0 <= n < length: -1 and 9 leave
// "hello", and 5 equals its length.
TEST(QoStringTest, TruncateOnlyInsideTheText) {
  struct Case {
    int n;
    const char* result;
  };
  const Case cases[] = {{-1, "hello"}, {5, "hello"}, {9, "hello"}, {0, ""}, {2, "he"}};
  for (const Case& c : cases) {
    QoString s("hello");
    EXPECT_EQ(s.truncate(c.n), c.n);
    EXPECT_STREQ(s.c_str(), c.result) << c.n;
  }
}

// The 64-bit form keeps only the low 32 bits, printed unsigned: 2^32 | 5 prints as 5, and -1 as
// 4294967295.
TEST(QoStringTest, NumbersKeepThe32BitForms) {
  QoString s;
  s.appendNumber64((int64_t{1} << 32) | 5);
  EXPECT_STREQ(s.c_str(), "5");
  s = "";
  s.appendNumber64(-1);
  EXPECT_STREQ(s.c_str(), "4294967295");
  s = "";
  // appendDouble prints 2.5e3 as "2500", with no fraction or exponent.
  s.appendNumber(4294967295u).append(',').appendSigned(-29).append(',').appendDouble(2.5e3).append('!');
  EXPECT_STREQ(s.c_str(), "4294967295,-29,2500!");
}

// toLower must leave s as it was, since s.contains("C-") still holds afterwards; contains is
// case-sensitive. A null source and compare(nullptr) both behave as the empty string.
TEST(QoStringTest, CompareToLowerAndNull) {
  QoString s("ABC-x");
  EXPECT_TRUE(s.toLower() == "abc-x");
  EXPECT_TRUE(QoString(nullptr) == "");
  EXPECT_EQ(QoString().compare(nullptr), 0);
  EXPECT_LT(QoString("a").compare("b"), 0);
  EXPECT_TRUE(s.contains("C-"));
  EXPECT_FALSE(s.contains("c-"));
}

// One conversion case: the UTF-8 input, the unit capacity passed to toUtf16, and the units
// expected.
struct Utf16Case {
  std::string bytes;
  int capacity;
  std::vector<char16_t> units;  // what is written, NUL unit included
};

TEST(QoStringTest, Utf8ToUtf16) {
  // With room, the NUL unit is written and counted (three units for the surrogate pair at capacity
  // 3); at capacity 2 the pair goes without a NUL, and at capacity 1 a pair that does not fit
  // writes nothing rather than half of it.
  const Utf16Case cases[] = {
      {"\xF0\x9F\x98\x80", 3, {0xD83D, 0xDE00, 0}},
      {"\xF0\x9F\x98\x80", 1, {}},
      {"\xF0\x9F\x98\x80", 2, {0xD83D, 0xDE00}},
      {"A\x80"
       "B",
       8,
       {0x41, 0xFFFD, 0x42, 0}},
      {"\xC3\xA9", 4, {0xE9, 0}},
      {"\xE2\x82\xAC", 4, {0x20AC, 0}},
      // A continuation byte that is not one: the lead alone is replaced.
      {"\xC3"
       "A",
       4,
       {0xFFFD, 0x41, 0}},
      // Overlong forms, a NUL among them, are not characters.
      {"\xC0\x80"
       "X",
       4,
       {0xFFFD, 0x58, 0}},
      {"\xE0\x80\xAF", 4, {0xFFFD, 0}},
      // Cut short by the end of the text: replaced, and the end.
      {"A\xE2\x82", 4, {0x41, 0xFFFD, 0}},
      {"\xF0\x9F", 4, {0xFFFD, 0}},
      // Five- and six-byte forms lie beyond UTF-16.
      {"\xF8\x88\x80\x80\x80"
       "Z",
       4,
       {0xFFFD, 0x5A, 0}},
      {"\xFC\x84\x80\x80\x80\x80", 4, {0xFFFD, 0}},
      {"", 1, {0}},
      {"abc", 3, {0x61, 0x62, 0x63}},
  };
  for (const Utf16Case& c : cases) {
    QoString s(c.bytes.c_str());
    // Prefilled with 0x7777, so any unit written past the returned count shows at
    // buffer[units.size()].
    std::vector<char16_t> buffer(16, 0x7777);
    const int written = s.toUtf16(buffer.data(), c.capacity);
    // ASSERT ends the test on a wrong count, before the per-unit checks compare against the wrong
    // layout.
    ASSERT_EQ(written, static_cast<int>(c.units.size())) << testing::PrintToString(c.bytes);
    for (size_t i = 0; i < c.units.size(); ++i) EXPECT_EQ(buffer[i], c.units[i]) << i;
    EXPECT_EQ(buffer[c.units.size()], 0x7777) << "wrote past its count";
  }
}

TEST(QoStringTest, DecoderNeverReadsPastTheNul) {
  // A lead byte right before the NUL: the sequence may not swallow it.
  const char text[] = {'\xE2', '\0', '\x82', '\xAC', '\0'};
  // The length 4 takes in the bytes after the NUL, yet conversion stops at the NUL: the lone lead
  // byte becomes one replacement unit, and the terminator is the second.
  QoString s(text, 4);
  char16_t buffer[8] = {};
  EXPECT_EQ(s.toUtf16(buffer, 8), 2);
  EXPECT_EQ(buffer[0], 0xFFFD);
  EXPECT_EQ(buffer[1], 0);
}

TEST(QoStringTest, Utf16ToUtf8) {
  struct Case {
    std::vector<char16_t> units;
    int count;
    std::string bytes;
  };
  // A lone surrogate, high or low, is written as three bytes on its own; a count of 1 cuts a pair
  // so that only its high half is encoded; a count of 3 keeps a NUL unit as a zero byte inside the
  // text, and length() counts it.
  const Case cases[] = {
      {{0xD83D, 0xDE00, 0}, -1, "\xF0\x9F\x98\x80"},
      {{0xDC00, 0}, -1, "\xED\xB0\x80"},
      {{0xD83D, 0}, -1, "\xED\xA0\xBD"},
      // The pair is joined only inside the counted units.
      {{0xD83D, 0xDE00, 0}, 1, "\xED\xA0\xBD"},
      {{0x41, 0xE9, 0x20AC, 0}, -1, "A\xC3\xA9\xE2\x82\xAC"},
      {{0x41, 0, 0x42}, 3, std::string("A\0B", 3)},
      {{0}, -1, ""},
  };
  for (const Case& c : cases) {
    // A count of -1 reads the units up to their NUL unit.
    QoString s(c.units.data(), c.count);
    EXPECT_EQ(std::string(s.c_str(), static_cast<size_t>(s.length())), c.bytes);
  }
}

// With a count of -1, the search for the NUL stops after 65536 units, so 69999 'a' units give a
// 65536-byte string.
TEST(QoStringTest, Utf16CountStopsAt65536Units) {
  std::vector<char16_t> units(70000, u'a');
  units.back() = 0;
  QoString s(units.data(), -1);
  EXPECT_EQ(s.length(), 65536);
}

// The vector holds pointers and starts with 32 slots; the 33rd push grows it to 64, and push
// returns each new index.
TEST(QoVectorTest, GrowsBy32AndRemovesFirstOccurrence) {
  QoVector<int> v;
  std::vector<int> values(40);
  EXPECT_EQ(v.capacity(), 32);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(v.push(&values[static_cast<size_t>(i)]), i);
  EXPECT_EQ(v.capacity(), 64);
  for (int i = 0; i < 33; ++i) EXPECT_EQ(v.at(i), &values[static_cast<size_t>(i)]);

  QoVector<int> twice;
  int a = 1;
  int b = 2;
  twice.push(&a);
  twice.push(&b);
  twice.push(&a);
  // remove drops only the first match and returns its index: the a at 0 goes, and the later a
  // moves to index 1.
  EXPECT_EQ(twice.remove(&a), 0);
  ASSERT_EQ(twice.count(), 2);
  EXPECT_EQ(twice.at(0), &b);
  EXPECT_EQ(twice.at(1), &a);
}

TEST(QoVectorTest, RemoveResultsAndBadIndices) {
  QoVector<int> v;
  int a = 1;
  int b = 2;
  // On an empty vector, remove returns 0, the count, as for any absent element.
  EXPECT_EQ(v.remove(&a), 0);
  v.push(&a);
  EXPECT_EQ(v.remove(&b), 1);  // absent: the count
  // Indices outside 0..count-1 give nullptr; a valid removeAt returns the element it removed.
  EXPECT_EQ(v.removeAt(-1), nullptr);
  EXPECT_EQ(v.removeAt(1), nullptr);
  EXPECT_EQ(v.removeAt(0), &a);
  EXPECT_EQ(v.count(), 0);
  // at past the end also gives nullptr.
  EXPECT_EQ(v.at(0), nullptr);
}

// A Thread whose run ends in the chosen way, recording the id of the thread it ran on and whether
// onEnd was called.
class BodyThread : public Thread {
 public:
  enum class Ending { normally, outOfMemory, otherException };
  explicit BodyThread(Ending ending) : ending_(ending) {}
  int run() override {
    ranOn = std::this_thread::get_id();
    if (ending_ == Ending::outOfMemory) throw std::bad_alloc();
    if (ending_ == Ending::otherException) throw std::runtime_error("boom");
    return 0;
  }
  void onEnd() override { endSeen = true; }
  std::thread::id ranOn;
  std::atomic<bool> endSeen{false};

 private:
  Ending ending_;
};

TEST(ThreadTest, StatusByHowTheBodyEnds) {
  struct Case {
    BodyThread::Ending ending;
    int status;
  };
  // status() is 0 before start and after a normal return; std::bad_alloc from run is expected as
  // -28 and any other exception as -29, and onEnd runs in all three cases.
  const Case cases[] = {
      {BodyThread::Ending::normally, 0},
      {BodyThread::Ending::outOfMemory, -28},
      {BodyThread::Ending::otherException, -29},
  };
  for (const Case& c : cases) {
    BodyThread thread(c.ending);
    EXPECT_EQ(thread.status(), 0);
    EXPECT_FALSE(thread.isRunning());
    ASSERT_TRUE(thread.start());
    EXPECT_TRUE(thread.join());
    EXPECT_EQ(thread.status(), c.status);
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.endSeen);
    // run must execute on a new thread, not the caller's.
    EXPECT_NE(thread.ranOn, std::this_thread::get_id());
    EXPECT_TRUE(thread.join()) << "the done event stays signalled";
  }
}

// start succeeds only once. run sleeps for 600000, far longer than the test, so join returning
// shows that wake cut the sleep short.
TEST(ThreadTest, StartsOnceAndSleepEndsWhenWoken) {
  class Sleeper : public Thread {
   public:
    int run() override {
      sleep(600000);
      return 0;
    }
  };
  Sleeper sleeper;
  ASSERT_TRUE(sleeper.start());
  EXPECT_FALSE(sleeper.start());
  while (!sleeper.isRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // wake is called only once isRunning reports true, so it reaches a thread already inside run.
  sleeper.wake();
  EXPECT_TRUE(sleeper.join());
}

}  // namespace
