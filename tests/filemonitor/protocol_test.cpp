/*
 * Checks the file-monitor protocol byte for byte. The request builders are compared against
 * hand-written little-endian fixtures, and reply validation is checked case by case. The decoders
 * for greeting replies, string lists and groups are run on good replies and on replies whose
 * offsets, lengths or counts point outside. ByteWriter and reply() build the fixtures, and
 * thrownBy turns an ExMessage into a code and text that can be compared. Offsets inside fixtures
 * count from the start of the payload, which follows a 16-byte header of type, payload length, tag
 * and session.
 */
#include "filemonitor/zasrvprotocol.h"

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/little_endian.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ZAsrv::ExMessage;

// Little-endian words, then raw bytes, for writing fixtures by hand.
struct ByteWriter {
  // Bytes accumulate in the order written; each writer returns *this so that calls chain.
  Bytes bytes;
  ByteWriter& word(uint32_t v) {
    testsupport::put32(bytes, v);
    return *this;
  }
  // Writes each UTF-16 unit as two little-endian bytes, then a two-byte NUL. Passing nul as false
  // builds a string that lacks its terminator.
  ByteWriter& text(const std::u16string& s, bool nul = true) {
    for (char16_t c : s) testsupport::put16(bytes, c);
    if (nul) bytes.insert(bytes.end(), {0, 0});
    return *this;
  }
  ByteWriter& raw(std::initializer_list<uint8_t> more) {
    bytes.insert(bytes.end(), more);
    return *this;
  }
};

// A reply: header with the payload length filled in.
Bytes reply(uint32_t type, uint32_t tag, uint32_t session, const Bytes& payload) {
  ByteWriter w;
  w.word(type).word(uint32_t(payload.size())).word(tag).word(session);
  w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());
  return w.bytes;
}

// What a call threw, if anything.
struct Thrown {
  int code;
  std::u16string message;
  bool operator==(const Thrown&) const = default;
};

// Only ExMessage is caught, so any other exception fails the test. A call that throws nothing
// gives nullopt.
template <typename Call>
std::optional<Thrown> thrownBy(Call call) {
  try {
    call();
  } catch (const ExMessage& e) {
    return Thrown{e.code(), e.message()};
  }
  return std::nullopt;
}

const Thrown kInvalidLength{0, u"Message Format, Invalid Length"};

TEST(RequestBuilders, FoldersOfOnePath) {
  ZAsrv::MessageBuffer buffer;
  // The payload is a word 0, count 1, entry size 12 and table offset 16, then one entry (string
  // offset 28, byte length 10, word 5), then the string. Four characters and a NUL take 10 bytes,
  // so the payload is 28 + 10 = 38 and the total is 16 + 38 = 54.
  const uint32_t total = ZAsrv::BuildFolders(buffer, 7, 0x11223344, {u"C:\\a"});
  const Bytes expected = ByteWriter()
                             .word(0x10102)
                             .word(38)
                             .word(7)
                             .word(0x11223344)
                             .word(0)
                             .word(1)
                             .word(12)
                             .word(16)
                             .word(28)
                             .word(10)
                             .word(5)
                             .text(u"C:\\a")
                             .bytes;
  EXPECT_EQ(total, 54u);
  EXPECT_EQ(buffer, expected);
}

TEST(RequestBuilders, FoldersWithFlags) {
  ZAsrv::MessageBuffer buffer;
  // Three flag words come before the same list, moving the table to 28 and the string to 40. The
  // payload becomes 40 + 10 = 50 and the total 66.
  EXPECT_EQ(ZAsrv::BuildFoldersWithFlags(buffer, 2, 9, {u"C:\\a"}, 1, 1, 1), 66u);
  EXPECT_EQ(buffer, ByteWriter()
                        .word(0x10101)
                        .word(50)
                        .word(2)
                        .word(9)
                        .word(1)
                        .word(1)
                        .word(1)
                        .word(0)
                        .word(1)
                        .word(12)
                        .word(28)
                        .word(40)
                        .word(10)
                        .word(5)
                        .text(u"C:\\a")
                        .bytes);

  // Each flag is its own word; two strings pack without padding.
  EXPECT_EQ(ZAsrv::BuildFoldersWithFlags(buffer, 3, 9, {u"ab", u""}, 0, 1, 0), 44u + 24 + 6 + 2);
  EXPECT_EQ(buffer, ByteWriter()
                        .word(0x10101)
                        .word(60)
                        .word(3)
                        .word(9)
                        .word(0)
                        .word(1)
                        .word(0)
                        .word(0)
                        .word(2)
                        .word(12)
                        .word(28)
                        .word(52)
                        .word(6)
                        .word(5)
                        .word(58)
                        .word(2)
                        .word(5)
                        .text(u"ab")
                        .text(u"")
                        .bytes);
}

TEST(RequestBuilders, GroupsLeaveOutEmptyGroups) {
  ZAsrv::MessageBuffer buffer;
  // One 24-byte record at 16 holds name offset 64, length 4, word 5, item count 2, item entry size
  // 12 and item table offset 40. The two items sit at 40 and 52, and A, x and y take 4 bytes each
  // from 64, so the payload is 76. B has no items, is dropped, and the count is 1.
  const uint32_t total = ZAsrv::BuildGroups(buffer, 4, 5, {{u"A", {u"x", u"y"}}, {u"B", {}}});
  EXPECT_EQ(total, 16u + 76);
  EXPECT_EQ(buffer, ByteWriter()
                        .word(0x10104)
                        .word(76)
                        .word(4)
                        .word(5)
                        .word(0)
                        .word(1)
                        .word(24)
                        .word(16)
                        .word(64)
                        .word(4)
                        .word(5)
                        .word(2)
                        .word(12)
                        .word(40)
                        .word(68)
                        .word(4)
                        .word(5)
                        .word(72)
                        .word(4)
                        .word(5)
                        .text(u"A")
                        .text(u"x")
                        .text(u"y")
                        .bytes);
}

TEST(RequestBuilders, GroupsWriteRecordsThenItemsThenStringsGroupByGroup) {
  ZAsrv::MessageBuffer buffer;
  // Both records come first (16 to 64), then A's item table (64 to 76), then B's (76 to 100). The
  // strings follow in group order, A, x, B, y, z, from 100 to 120.
  ZAsrv::BuildGroups(buffer, 1, 1, {{u"A", {u"x"}}, {u"B", {u"y", u"z"}}});
  EXPECT_EQ(buffer, ByteWriter()
                        .word(0x10104)
                        .word(120)
                        .word(1)
                        .word(1)
                        .word(0)
                        .word(2)
                        .word(24)
                        .word(16)
                        .word(100)
                        .word(4)
                        .word(5)
                        .word(1)
                        .word(12)
                        .word(64)
                        .word(108)
                        .word(4)
                        .word(5)
                        .word(2)
                        .word(12)
                        .word(76)
                        .word(104)
                        .word(4)
                        .word(5)
                        .word(112)
                        .word(4)
                        .word(5)
                        .word(116)
                        .word(4)
                        .word(5)
                        .text(u"A")
                        .text(u"x")
                        .text(u"B")
                        .text(u"y")
                        .text(u"z")
                        .bytes);

  // Nothing to send still makes a valid, empty message.
  EXPECT_EQ(ZAsrv::BuildGroups(buffer, 1, 1, {}), 32u);
}

TEST(RequestBuilders, HelloQueriesAndTheClientIdentity) {
  ZAsrv::MessageBuffer buffer;
  // The greeting is a 16-byte header and a 24-byte payload; its trailing bytes are compared
  // exactly as written.
  EXPECT_EQ(ZAsrv::BuildHello(buffer, 1, 0, ZAsrv::ClientIdentity{}, 0, 1), 40u);
  EXPECT_EQ(buffer, ByteWriter()
                        .word(0x101)
                        .word(24)
                        .word(1)
                        .word(0)
                        .word(0)
                        .word(1)
                        .raw({0x00, 0x04, 0x17, 0xED, 0x00, 0x01, 0x09, 0x04, 't', 'n', 't', 'c', 0, 0, 0, 0})
                        .bytes);

  // A query carries one payload word, 16 + 4 = 20 bytes in all. For the group query that word is
  // the argument passed, here 0xAB.
  EXPECT_EQ(ZAsrv::BuildQueryList(buffer, 3, 8), 20u);
  EXPECT_EQ(buffer, ByteWriter().word(0x10100).word(4).word(3).word(8).word(0).bytes);
  EXPECT_EQ(ZAsrv::BuildQueryGroups(buffer, 4, 8, 0xAB), 20u);
  EXPECT_EQ(buffer, ByteWriter().word(0x10103).word(4).word(4).word(8).word(0xAB).bytes);
}

TEST(RequestBuilders, LongPathsGrowTheBufferPastTheOldFixedSize) {
  const std::vector<std::u16string> paths(15, std::u16string(4000, u'p'));
  ZAsrv::MessageBuffer buffer;
  const uint32_t total = ZAsrv::BuildFolders(buffer, 1, 1, paths);
  // Each path costs a 12-byte entry plus 4000 UTF-16 units and a NUL, which is 8002 bytes. These
  // follow 32 bytes of header and fixed words.
  EXPECT_EQ(total, 32u + 15 * (12 + 8002));
  ASSERT_EQ(buffer.size(), total);
  // The last string ends with its NUL at the very end.
  EXPECT_EQ(buffer[total - 4], 'p');
  EXPECT_EQ(buffer[total - 3], 0);
  EXPECT_EQ(buffer[total - 2], 0);
  EXPECT_EQ(buffer[total - 1], 0);
}

TEST(ReplyValidation, FollowsTheOrderOfItsChecks) {
  // An error reply holding code 5 and a two-string list. Its entries point at "first" (12 bytes at
  // 40) and "x" (4 bytes at 52).
  const Bytes errorWithTwo = reply(0x10202 | 0x400, 7, 3,
                                   ByteWriter()
                                       .word(5)
                                       .word(2)
                                       .word(12)
                                       .word(16)
                                       .word(40)
                                       .word(12)
                                       .word(5)
                                       .word(52)
                                       .word(4)
                                       .word(5)
                                       .text(u"first")
                                       .text(u"x")
                                       .bytes);
  struct Case {
    const char* name;
    Bytes reply;
    uint32_t session;
    std::optional<Thrown> expected;
  } cases[] = {
      {"good", reply(0x10202, 7, 3, ByteWriter().word(0).bytes), 3, std::nullopt},
      {"short", Bytes(15, 0), 3, kInvalidLength},
      {"wrong tag", reply(0x10202, 8, 3, ByteWriter().word(0).bytes), 3, Thrown{0, u"Message Format, Invalid Tag Id"}},
      {"wrong tag wins over the error bit", reply(0x10202 | 0x400, 8, 3, ByteWriter().word(5).word(0).bytes), 3,
       Thrown{0, u"Message Format, Invalid Tag Id"}},
      {"wrong session", reply(0x10202, 7, 4, ByteWriter().word(0).bytes), 3,
       Thrown{0, u"Message Format, Invalid Session Id"}},
      {"any session", reply(0x201, 7, 4, ByteWriter().word(0).bytes), ZAsrv::AnySession, std::nullopt},
      {"error without strings", reply(0x10202 | 0x400, 7, 3, ByteWriter().word(5).word(0).word(12).word(16).bytes), 3,
       Thrown{5, u""}},
      {"error with one string",
       reply(0x10202 | 0x400, 7, 3,
             ByteWriter().word(5).word(1).word(12).word(16).word(28).word(10).word(5).text(u"boom").bytes),
       3, Thrown{5, u"boom"}},
      {"error with two strings", errorWithTwo, 3, Thrown{5, u"first"}},
      {"error with an empty payload", reply(0x10202 | 0x400, 7, 3, {}), 3, kInvalidLength},
      {"error with only its code", reply(0x10202 | 0x400, 7, 3, ByteWriter().word(5).bytes), 3, kInvalidLength},
      {"error whose string lies outside",
       reply(0x10202 | 0x400, 7, 3, ByteWriter().word(5).word(1).word(12).word(16).word(28).word(100).word(5).bytes), 3,
       kInvalidLength},
      {"error whose table lies outside",
       reply(0x10202 | 0x400, 7, 3, ByteWriter().word(5).word(1).word(12).word(0xFFFFFFF8).bytes), 3, kInvalidLength},
  };
  // Every case expects tag 7, and session 3 unless AnySession lets any header session pass. A
  // reply shorter than 16 bytes fails on length. A wrong tag is reported even with the 0x400 bit
  // set, so the tag is checked before the error payload is read.
  for (const auto& c : cases) {
    // An error reply needs its code and a string list whose table and strings lie inside the
    // payload, and only its first string becomes the message. A table offset of 0xFFFFFFF8 must
    // not wrap around to pass the bounds check.
    EXPECT_EQ(thrownBy([&] { ZAsrv::ValidateReply(c.reply.size(), c.reply.data(), 7, c.session); }), c.expected)
        << c.name;
  }
}

TEST(ReplyValidation, StatusOfTheSendingRequests) {
  // Types 0x10201, 0x10202 and 0x10204 refuse a nonzero status. 0x10200 and 0x10203 pass with
  // status 1, and 0x201 passes with no payload at all.
  const Thrown invalid{0, u"Invalid Response"};
  struct Case {
    uint32_t type;
    Bytes payload;
    std::optional<Thrown> expected;
  } cases[] = {
      {0x10201, ByteWriter().word(0).bytes, std::nullopt},
      {0x10201, ByteWriter().word(1).bytes, invalid},
      {0x10202, ByteWriter().word(1).bytes, invalid},
      {0x10204, ByteWriter().word(0xFFFFFFFF).bytes, invalid},
      {0x10200, ByteWriter().word(1).bytes, std::nullopt},
      {0x10203, ByteWriter().word(1).bytes, std::nullopt},
      {0x201, {}, std::nullopt},
      {0x10201, {}, kInvalidLength},
      {0x10204, {1, 0}, kInvalidLength},
  };
  for (const auto& c : cases) {
    // For a type whose status is checked, a payload shorter than one word fails on length instead.
    const Bytes r = reply(c.type, 1, 1, c.payload);
    EXPECT_EQ(thrownBy([&] { ZAsrv::CheckReplyStatus(r.size(), r.data()); }), c.expected) << std::hex << c.type;
  }
  // A reply shorter than the 16-byte header fails with its own text, not the length error.
  const Bytes tooShort(12, 0);
  EXPECT_EQ(thrownBy([&] { ZAsrv::CheckReplyStatus(tooShort.size(), tooShort.data()); }),
            (Thrown{0, u"Bogus Response"}));
}

TEST(ReplyReaders, HelloReplyNeedsItsSessionWord) {
  // The session is the third payload word, bytes 24 to 27 of the reply, and three extra words
  // follow up to byte 40.
  const Bytes full = reply(0x201, 1, 0, ByteWriter().word(0).word(1).word(0xABCD).word(3).word(4).word(5).bytes);
  const ZAsrv::HelloReply whole = ZAsrv::ParseHelloReply(full.size(), full.data());
  EXPECT_EQ(whole.sessionId, 0xABCDu);
  EXPECT_THAT(whole.extra, testing::ElementsAre(3, 4, 5));

  // 28 to 39 bytes: the session, but no extra words (the rest is not read).
  for (size_t total : {size_t(28), size_t(39)}) {
    // With 28 to 39 bytes, the session is read and the extra words stay zero.
    const ZAsrv::HelloReply part = ZAsrv::ParseHelloReply(total, full.data());
    EXPECT_EQ(part.sessionId, 0xABCDu);
    EXPECT_THAT(part.extra, testing::ElementsAre(0, 0, 0));
  }
  for (size_t total : {size_t(16), size_t(27)}) {
    // Below 28 bytes the session word is incomplete, so the reply is refused.
    EXPECT_EQ(thrownBy([&] { ZAsrv::ParseHelloReply(total, full.data()); }), kInvalidLength) << total;
  }
}

TEST(ReplyReaders, StringList) {
  // Three 12-byte entries from offset 12 end at 48. "abc" takes 8 bytes there, the empty string 2
  // bytes at 56 and é 4 bytes at 58.
  const Bytes good = reply(0x10200, 1, 1,
                           ByteWriter()
                               .word(3)
                               .word(12)
                               .word(12)
                               .word(48)
                               .word(8)
                               .word(5)
                               .word(56)
                               .word(2)
                               .word(5)
                               .word(58)
                               .word(4)
                               .word(5)
                               .text(u"abc")
                               .text(u"")
                               .text(u"\u00E9")
                               .bytes);
  ZAsrv::StringVector out{u"kept"};
  // Decoding appends, so the existing kept entry stays first.
  ZAsrv::DecodeStringList(good.size(), good.data(), out);
  EXPECT_THAT(out, testing::ElementsAre(u"kept", u"abc", u"", u"\u00E9"));

  // A string whose length goes past its NUL ends at the NUL.
  const Bytes embedded = reply(0x10200, 1, 1,
                               ByteWriter()
                                   .word(1)
                                   .word(12)
                                   .word(24)
                                   .raw({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})
                                   .word(36)
                                   .word(8)
                                   .word(5)
                                   .text(u"a")
                                   .text(u"b")
                                   .bytes);
  out.clear();
  ZAsrv::DecodeStringList(embedded.size(), embedded.data(), out);
  EXPECT_THAT(out, testing::ElementsAre(u"a"));
}

TEST(ReplyReaders, StringListRefusesWhatPointsOutside) {
  ByteWriter shared;
  // All 200 entries point at one 2000-byte string (999 units and a NUL) at 12 + 200 × 12 = 2412.
  // That is a payload of 4412 bytes which would expand to about 400000 bytes of strings.
  shared.word(200).word(12).word(12);
  for (int i = 0; i < 200; ++i) shared.word(2412).word(2000).word(5);
  shared.text(std::u16string(999, u'x'));
  struct Case {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"no payload", {}},
      {"payload shorter than its words", ByteWriter().word(1).word(12).bytes},
      {"table past the end", ByteWriter().word(1).word(12).word(100).bytes},
      {"count larger than the table", ByteWriter().word(0xFFFFFFFF).word(12).word(12).bytes},
      {"count times size wraps in 32 bits",
       ByteWriter().word(0x15555556).word(12).word(12).word(24).word(2).word(5).bytes},
      {"string past the end", ByteWriter().word(1).word(12).word(12).word(24).word(100).word(5).text(u"a").bytes},
      {"string offset past the end", ByteWriter().word(1).word(12).word(12).word(0xFFFFFFFE).word(4).word(5).bytes},
      {"odd length", ByteWriter().word(1).word(12).word(12).word(24).word(3).word(5).text(u"a").bytes},
      {"every entry on one long string", shared.bytes},
  };
  for (const auto& c : cases) {
    // In the wrap case, 0x15555556 × 12 wraps to 8 in 32 bits, so it must not pass as a small
    // table.
    const Bytes r = reply(0x10200, 1, 1, c.payload);
    ZAsrv::StringVector out{u"kept"};
    EXPECT_EQ(thrownBy([&] { ZAsrv::DecodeStringList(r.size(), r.data(), out); }), kInvalidLength) << c.name;
    // A refused reply leaves the caller's list exactly as it was.
    EXPECT_THAT(out, testing::ElementsAre(u"kept")) << c.name;
  }
}

TEST(ReplyReaders, GroupsReadBackWhatTheBuilderWrote) {
  const ZAsrv::Groups sent = {{u"A", {u"x"}}, {u"empty", {}}, {u"Bee", {u"y", u"zz"}}};
  ZAsrv::MessageBuffer buffer;
  const uint32_t total = ZAsrv::BuildGroups(buffer, 1, 1, sent);
  ZAsrv::Groups out;
  // The empty group was dropped when building, so decoding yields only A and Bee.
  ZAsrv::DecodeGroups(total, buffer.data(), out);
  const ZAsrv::Groups expected = {{u"A", {u"x"}}, {u"Bee", {u"y", u"zz"}}};
  EXPECT_EQ(out, expected);
}

TEST(ReplyReaders, GroupsRefuseWhatPointsOutside) {
  // The payload is a word 0, the record count, record size 24 and the record table offset,
  // followed by whatever rest holds.
  auto groupReply = [](uint32_t count, uint32_t table, const Bytes& rest) {
    ByteWriter w;
    w.word(0).word(count).word(24).word(table);
    w.bytes.insert(w.bytes.end(), rest.begin(), rest.end());
    return reply(0x10203, 1, 1, w.bytes);
  };
  // One record: name at 40, no items.
  const Bytes nameWithoutNul =
      groupReply(1, 16, ByteWriter().word(40).word(4).word(5).word(0).word(12).word(40).text(u"ab", false).bytes);
  const Bytes itemsPastEnd =
      groupReply(1, 16, ByteWriter().word(40).word(4).word(5).word(3).word(12).word(40).text(u"a").bytes);
  // Claims 0x7FFFFFFF records of 24 bytes with no table bytes at all.
  const Bytes recordsPastEnd = groupReply(0x7FFFFFFF, 16, {});
  // Only two payload words, fewer than the four fixed ones.
  const Bytes tooShort = reply(0x10203, 1, 1, ByteWriter().word(0).word(1).bytes);
  // Many records sharing one item table: more entries than the reply holds.
  ByteWriter many;
  // Each of the 20 records names "g" at 496 and shares the 10-entry item table at 500. That makes
  // 200 items out of a 120-byte table.
  for (int i = 0; i < 20; ++i) many.word(16 + 24 * 20).word(4).word(5).word(10).word(12).word(16 + 24 * 20 + 4);
  many.text(u"g");
  for (int i = 0; i < 10; ++i) many.word(16 + 24 * 20).word(4).word(5);
  const Bytes amplified = groupReply(20, 16, many.bytes);

  for (const Bytes* r : {&nameWithoutNul, &itemsPastEnd, &recordsPastEnd, &tooShort, &amplified}) {
    ZAsrv::Groups out;
    EXPECT_EQ(thrownBy([&] { ZAsrv::DecodeGroups(r->size(), r->data(), out); }), kInvalidLength);
    // A refused reply leaves no partly decoded groups behind.
    EXPECT_TRUE(out.empty());
  }
}

TEST(ExMessage, CarriesCodeAndTextWithAnAnsiForm) {
  // Three characters of increasing width: é, €, and one from the CJK range.
  const ExMessage e(5, u"caf\u00E9 \u20AC \u4E2D");
  EXPECT_EQ(e.code(), 5);
  EXPECT_EQ(e.message(), u"caf\u00E9 \u20AC \u4E2D");
  // what() gives a single-byte form: é becomes 0xE9, € becomes 0x80, and a character with no such
  // form becomes '?'.
  EXPECT_STREQ(e.what(), "caf\xE9 \x80 ?");

  // Copy construction and assignment each carry a narrow text that matches their source.
  ExMessage copy = e;
  EXPECT_STREQ(copy.what(), e.what());
  copy = ExMessage(0, u"other");
  EXPECT_STREQ(copy.what(), "other");
  EXPECT_EQ(copy.code(), 0);
  // Through the std::exception base, what() returns the same text.
  const std::exception& base = e;
  EXPECT_STREQ(base.what(), e.what());
}

}  // namespace
