/*
 * Exercises the message text format from both sides: writeText and toString build the text,
 * fromString reads it back and returns where it stopped, and each test compares the result against
 * a table of cases. The helpers turn output into a list of lines or a header string, so one
 * comparison checks both content and order. Signing and verification are switches on the shared
 * MessageGlobals. Most reading cases turn verification off so that unsigned text is read for its
 * fields, while the digest cases leave it on. The later tests cover number parsing, how reply
 * serials are folded into the type, thread use, diagnostics and dumps.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "vorteltalk/message/message.h"
#include "vorteltalk/system/digest.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::QoString;
using QvObjects::VortelTalk;
using Message = QvObjects::VortelTalk::Message;
using QvObjects::VortelTalkData::MessageGlobals;

// Splits on every newline and keeps empty pieces. The piece after the last newline is pushed as
// well, so text ending in a newline yields a trailing "", as the dump expectation relies on.
std::vector<std::string> lines(const QoString& text) {
  std::vector<std::string> out;
  std::string current;
  for (int i = 0; i < text.length(); ++i) {
    const char c = text.c_str()[i];
    if (c == '\n') {
      out.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(current);
  return out;
}

// Walks the header list from firstHeader in list order and renders each header as "name=value;".
// For example, A=1 followed by B=2 gives "A=1;B=2;", so a single string comparison checks names,
// values and order together.
std::string headersOf(const Message& m) {
  std::string out;
  for (const VortelTalk::Header* h = m.firstHeader(); h != nullptr; h = h->next) {
    out += std::string(h->name.c_str()) + "=" + h->value.c_str() + ";";
  }
  return out;
}

// The signed form of a text: what a peer with our key writes.
std::string signedText(const std::string& text) {
  // The digest line covers only the text that follows it, so a peer's signed message is that line
  // followed by the unchanged text.
  return "@VT>MD5:" +
         std::string(QvObjects::computeMessageDigest(text.c_str(), static_cast<int>(text.size())).c_str()) + "\n" +
         text;
}

class MessageTest : public vttest::VtTest {};

TEST_F(MessageTest, NewMessageWritesItsLinesInOrder) {
  Message m;
  m.target = "tqleditor-7.0";
  m.sender = "tqllauncher-7.0";
  m.body = "x";
  QoString text;
  ASSERT_TRUE(m.writeText(text));
  // Taken after writing, on the assumption that the writer stamps the same second that nowSeconds
  // reports here.
  const std::string now = std::to_string(vttest::nowSeconds());
  const std::vector<std::string> expected = {
      "@VT>Version:2.05",
      "Target:tqleditor-7.0",
      "Sender:tqllauncher-7.0",
      "Sender-ID:" + std::string(QvObjects::getSenderId().c_str()),
      "Type:Quorvel",
      "Timestamp: " + now,
      "Serial-Number:0",
      "Content-Length:1",
      "",
      "x",
  };
  // Fixed order: version, addressing, sender id, type, timestamp (with a space after the colon),
  // serial, length, a blank line, then the body. Content-Length is 1 for the body "x".
  EXPECT_EQ(lines(text), expected);
}

TEST_F(MessageTest, OptionalLinesAndFailures) {
  Message m;
  m.target = "t";
  m.sender = "s";
  // Only the low 32 bits are written: (1<<32)|30 = 4294967326, which appears as "Timeout:30".
  m.timeout = (int64_t{1} << 32) | 30;
  m.responseRequest = "Result Error";
  m.receivedSerial = 3;
  m.errorSerial = 5;
  m.type = "";
  QoString text;
  ASSERT_TRUE(m.writeText(text));
  const std::vector<std::string> got = lines(text);
  // Index 4 holds Timeout rather than Type, so an empty type writes no Type line at all.
  EXPECT_EQ(got[4], "Timeout:30");
  EXPECT_EQ(got[5], "Response-Request:Result Error");
  EXPECT_EQ(got[8], "Received:3");
  EXPECT_EQ(got[9], "Error:5");

  Message noTarget;
  noTarget.sender = "s";
  // Preset text shows that a failing toString leaves its output untouched.
  QoString out("kept");
  EXPECT_FALSE(noTarget.writeText(text));
  EXPECT_FALSE(noTarget.toString(out));
  EXPECT_STREQ(out.c_str(), "kept");
  Message noSender;
  noSender.target = "t";
  EXPECT_FALSE(noSender.toString(out));
}

TEST_F(MessageTest, ReservedCustomHeadersByVersion) {
  struct Case {
    const char* version;
    const char* line;         // how the custom header "Target" is written
    const char* readTarget;   // the target field after reading
    const char* readHeaders;  // custom headers after reading
  };
  // From 2.05 on, a custom header with a reserved name is written with the "@HDR>" prefix and read
  // back as a custom header, leaving the target "real". Under 2.0 and 1.0 it is written bare, so
  // reading takes it as the Target field itself.
  const Case cases[] = {
      {"2.05", "@HDR>Target:custom", "real", "Target=custom;Sender-ID="},
      {"2.0", "Target:custom", "custom", "Sender-ID="},
      {"1.0", "Target:custom", "custom", "Sender-ID="},
  };
  MessageGlobals::get()->setVerify(false);
  for (const Case& c : cases) {
    Message m;
    m.version = c.version;
    m.target = "real";
    m.sender = "s";
    m.setHeader("Target", "custom");
    QoString text;
    ASSERT_TRUE(m.writeText(text));
    EXPECT_TRUE(text.contains(std::string("\n").append(c.line).append("\n").c_str())) << c.version;
    Message back;
    back.fromString(text.c_str());
    EXPECT_STREQ(back.version.c_str(), c.version);
    EXPECT_STREQ(back.target.c_str(), c.readTarget) << c.version;
    // In every version the sender id arrives last as a custom header, so its value is appended to
    // the expected string.
    EXPECT_EQ(headersOf(back), c.readHeaders + std::string(QvObjects::getSenderId().c_str()) + ";") << c.version;
  }
}

TEST_F(MessageTest, VersionLinesAndHeaderStripping) {
  struct Case {
    const char* text;
    const char* version;
    const char* headers;
  };
  // A text with no version line reads as "1.0", and a bare "Version:" line gives "@VT>1.0". The
  // "@HDR>" prefix is removed only for versions other than "", "1.0" and "2.0"; the "@VT>1.0" case
  // shows that this compares the stored version string.
  const Case cases[] = {
      {"Target:t\n\n", "1.0", ""},
      {"Version:1.0\nTarget:t\n\n", "@VT>1.0", ""},
      // Stripping stays on for a version other than "", "1.0", "2.0".
      {"@VT>Version:2.05\n@HDR>Sender:x\n\n", "2.05", "Sender=x;"},
      {"Version:1.0\n@HDR>Sender:x\n\n", "@VT>1.0", "Sender=x;"},
      // ... and is switched off for the old versions.
      {"@VT>Version:2.0\n@HDR>Sender:x\n\n", "2.0", "@HDR>Sender=x;"},
      {"@VT>Version:\n@HDR>Sender:x\n\n", "", "@HDR>Sender=x;"},
      // Unknown lines arrive as custom headers, newest first.
      {"A:1\nSender-ID:p\nError-Code:-29\n\n", "1.0", "Error-Code=-29;Sender-ID=p;A=1;"},
  };
  MessageGlobals::get()->setVerify(false);
  for (const Case& c : cases) {
    Message m;
    m.fromString(c.text);
    EXPECT_STREQ(m.version.c_str(), c.version) << c.text;
    EXPECT_EQ(headersOf(m), c.headers) << c.text;
  }
}

TEST_F(MessageTest, RoundTripKeepsFieldsAndHeaders) {
  Message m;
  m.target = "tqleditor-7.0";
  m.sender = "tqllauncher-7.0";
  m.type = "MyType";
  m.timeout = 45;
  m.responseRequest = "Result Processed";
  // 4000000000 lies above the signed 32-bit range, so the round trip shows that the serial is kept
  // as unsigned.
  m.serialNumber = 4000000000u;
  m.body = "new_file('full');\nsecond line";
  m.setHeader("First", "1");
  m.setHeader("Second", "two: with colon");
  QoString text;
  ASSERT_TRUE(m.toString(text));
  Message back;
  // Pointing at the terminating NUL shows that the whole signed text was consumed, and the empty
  // digestState shows that the signature verified.
  const char* end = back.fromString(text.c_str());
  EXPECT_EQ(*end, '\0');
  EXPECT_STREQ(back.digestState.c_str(), "");
  EXPECT_FALSE(back.isRejected());
  EXPECT_STREQ(back.target.c_str(), "tqleditor-7.0");
  EXPECT_STREQ(back.sender.c_str(), "tqllauncher-7.0");
  EXPECT_STREQ(back.type.c_str(), "MyType");
  EXPECT_EQ(back.timeout, 45);
  EXPECT_STREQ(back.responseRequest.c_str(), "Result Processed");
  EXPECT_EQ(back.serialNumber, 4000000000u);
  EXPECT_STREQ(back.body.c_str(), "new_file('full');\nsecond line");
  EXPECT_STREQ(back.getHeader("Second").c_str(), "two: with colon");
  // Written in list order (Second, First) after the sender id, read back
  // reversed; the sender id arrives as a custom header.
  EXPECT_EQ(headersOf(back),
            "First=1;Second=two: with colon;Sender-ID=" + std::string(QvObjects::getSenderId().c_str()) + ";");
}

TEST_F(MessageTest, DigestStates) {
  const std::string plain =
      "@VT>Version:2.05\nTarget:t\nSender:s\nType:Quorvel\nSerial-Number:3\nContent-Length:4\n\nbody";
  const std::string good = signedText(plain);
  std::string tampered = good;
  // Changes the last body byte after signing, so the stored digest no longer matches the text.
  tampered.back() = 'X';
  struct Case {
    const char* name;
    std::string text;
    const char* state;
  };
  // Only a digest line at the very start counts. Any line before it, including another "@VT>"
  // line, rejects the message, and the signed span cannot be redrawn by a second digest line
  // inside it.
  const Case cases[] = {
      {"good", good, ""},
      {"no digest", plain, "REJECTED"},
      {"wrong digest", "@VT>MD5:0123456789ABCDEF\n" + plain, "REJECTED"},
      {"empty digest", "@VT>MD5:\n" + plain, "REJECTED"},
      {"tampered body", tampered, "REJECTED"},
      {"after @VT>Digest", "@VT>Digest:abc\n" + good, "REJECTED"},
      // Lines before the digest line are not covered by it.
      {"header before digest", "Target:evil\n" + good, "REJECTED"},
      {"digest line later", "X:1\n" + signedText(plain), "REJECTED"},
      // A digest line after a good one cannot move the signed part.
      {"digest inside signed part",
       "@VT>MD5:" + std::string(QvObjects::computeMessageDigest("body", 4).c_str()) +
           "\nTarget:evil\n@VT>Digest:x\nbody",
       "REJECTED"},
  };
  for (const Case& c : cases) {
    Message m;
    m.fromString(c.text.c_str());
    EXPECT_STREQ(m.digestState.c_str(), c.state) << c.name;
    // isRejected is expected to be true exactly when digestState is non-empty.
    EXPECT_EQ(m.isRejected(), *c.state != '\0') << c.name;
  }
}

TEST_F(MessageTest, DigestIsKeyedMd5WithTheSharedSeparator) {
  // Pins the keyed digest function to one fixed input, key and output, so a change in the
  // algorithm or the separator shows up here.
  EXPECT_STREQ(QvObjects::makeKeyedDigest("abc", 3, "5F00D1E2").c_str(), "C052171DD3307F4DE78CCC5B351E6B35");
  // No key, no digest: nothing verifies against an empty one, and a message
  // that must be signed is not written at all.
  QvObjects::setPlatformIds(nullptr, "");
  EXPECT_TRUE(QvObjects::computeMessageDigest("abc", 3).isEmpty());
  Message m;
  m.target = "t";
  m.sender = "s";
  QoString text("kept");
  // toString signs, so without a digest it fails and keeps the caller's text.
  EXPECT_FALSE(m.toString(text));
  EXPECT_STREQ(text.c_str(), "kept");
  // With signing off, the same message is written, and it carries no digest line.
  MessageGlobals::get()->setSign(false);
  text = "";
  ASSERT_TRUE(m.toString(text));
  EXPECT_FALSE(text.startsWith("@VT>MD5:"));
  Message back;
  // An empty digest line rejects the message even when it is followed by well-formed text.
  back.fromString(("@VT>MD5:\n" + std::string(text.c_str())).c_str());
  EXPECT_STREQ(back.digestState.c_str(), "REJECTED");
}

TEST_F(MessageTest, VerificationAndSigningSwitches) {
  MessageGlobals::get()->setVerify(false);
  Message m;
  m.fromString("Target:t\nSender:s\n\n");
  // Even with verification off, a missing digest is recorded as "NODIGEST" and still counts as
  // rejected.
  EXPECT_STREQ(m.digestState.c_str(), "NODIGEST");
  EXPECT_TRUE(m.isRejected());

  MessageGlobals::get()->setSign(false);
  Message out;
  out.target = "t";
  out.sender = "s";
  QoString text;
  ASSERT_TRUE(out.toString(text));
  // With signing off, the text begins directly with the version line.
  EXPECT_TRUE(text.startsWith("@VT>Version:"));
}

TEST_F(MessageTest, GlobalsFollowTheRegistryAtCreation) {
  vttest::FakeConnector* connector = installConnector();
  connector->authentication = false;
  connector->digest = true;
  // Dropping the globals makes the next get build them afresh from the installed connector.
  // Authentication off maps to verify off, and digest on maps to sign on.
  MessageGlobals::release();
  EXPECT_FALSE(MessageGlobals::get()->getVerify());
  EXPECT_TRUE(MessageGlobals::get()->getSign());
}

TEST_F(MessageTest, TwoMessagesInOneBuffer) {
  MessageGlobals::get()->setVerify(false);
  // Zero, one or three newlines between the two messages. The second read starts wherever the
  // first stopped, and none of these newlines may leak into the second target or the first body.
  const char* separators[] = {"", "\n", "\n\n\n"};
  for (const char* between : separators) {
    const std::string text = std::string("Target:a\nSender:s\nContent-Length:3\n\none") + between +
                             "Target:b\nSender:s\nContent-Length:3\n\ntwo";
    Message first;
    const char* next = first.fromString(text.c_str());
    Message second;
    const char* end = second.fromString(next);
    EXPECT_STREQ(first.target.c_str(), "a");
    EXPECT_STREQ(first.body.c_str(), "one");
    EXPECT_STREQ(second.target.c_str(), "b");
    EXPECT_STREQ(second.body.c_str(), "two");
    EXPECT_EQ(*end, '\0');
  }
}

TEST_F(MessageTest, ContentLengthShortLongAndMissing) {
  MessageGlobals::get()->setVerify(false);
  struct Case {
    const char* text;
    const char* body;
    const char* rest;
  };
  // The cases cover several length problems. A length beyond the text takes what is there, and a
  // shorter length leaves the remainder as rest. A missing or non-numeric length gives an empty
  // body and returns the text after the blank line. 99999999999 saturates to 4294967295 and takes
  // everything. Text with no blank line yields nothing.
  const Case cases[] = {
      {"Target:t\nContent-Length:100\n\n0123456789", "0123456789", ""},
      {"Target:t\nContent-Length:4\n\n0123456789", "0123", "456789"},
      {"Target:t\n\nbody", "", "body"},
      {"Target:t\nContent-Length:abc\n\nbody", "", "body"},
      {"Target:t\nContent-Length:99999999999\n\nbody", "body", ""},
      {"Target:t\nno colon here", "", ""},
      {"Target:t", "", ""},
  };
  for (const Case& c : cases) {
    Message m;
    const char* rest = m.fromString(c.text);
    EXPECT_STREQ(m.body.c_str(), c.body) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
}

TEST_F(MessageTest, ReadingStopsAtAnEmbeddedNul) {
  MessageGlobals::get()->setVerify(false);
  const char text[] = "Target:t\nContent-Length:10\n\nab\0cdefgh";
  Message m;
  const char* rest = m.fromString(text);
  EXPECT_STREQ(m.body.c_str(), "ab");
  // Offset 30 is 9 bytes for "Target:t\n", 18 for "Content-Length:10\n", 1 for the blank line and
  // 2 for "ab". Reading stops at the NUL even though 10 bytes were announced.
  EXPECT_EQ(rest, text + 30);
  EXPECT_EQ(*rest, '\0');
}

TEST_F(MessageTest, ReplySerialsBecomeTheSerialNumber) {
  MessageGlobals::get()->setVerify(false);
  struct Case {
    const char* text;
    const char* type;
    uint32_t serial;
    int received;
    int result;
    int error;
  };
  // A reply serial replaces the serial number and renames the type. With Quorvel the type becomes
  // "Result", and a custom type gets "Result" prepended. Error wins over Received (6 rather than
  // 5). "debug" is left alone and keeps its own serial alongside resultSerial.
  const Case cases[] = {
      {"Type:Quorvel\nSerial-Number:9\nResult:17\n\n", "Result", 17, -1, -1, -1},
      {"Type:debug\nSerial-Number:9\nResult:17\n\n", "debug", 9, -1, 17, -1},
      {"Type:MyType\nResult:17\n\n", "ResultMyType", 17, -1, -1, -1},
      {"Type:Received\nReceived:5\n\n", "Received", 5, -1, -1, -1},
      {"Type:Quorvel\nReceived:5\nError:6\n\n", "Error", 6, -1, -1, -1},
      // "4294967295" reads as -1: no reply serial at all.
      {"Type:Quorvel\nSerial-Number:9\nResult:4294967295\n\n", "Quorvel", 9, -1, -1, -1},
  };
  for (const Case& c : cases) {
    Message m;
    m.fromString(c.text);
    EXPECT_STREQ(m.type.c_str(), c.type) << c.text;
    EXPECT_EQ(m.serialNumber, c.serial) << c.text;
    EXPECT_EQ(m.receivedSerial, c.received) << c.text;
    EXPECT_EQ(m.resultSerial, c.result) << c.text;
    EXPECT_EQ(m.errorSerial, c.error) << c.text;
  }
}

TEST_F(MessageTest, NumbersReadAs32BitStrtoul) {
  struct Case {
    const char* text;
    uint32_t value;
  };
  // The rules follow strtoul clamped to 32 bits. Leading blanks and a sign are allowed, trailing
  // junk is ignored, and overflow saturates. A negative value wraps, so -5 becomes 4294967296-5 =
  // 4294967291. -4294967296 overflows before negation and stays at the maximum.
  const Case cases[] = {
      {"42", 42},
      {"  42x", 42},
      {"+7", 7},
      {"abc", 0},
      {"", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
      {"-1", 4294967295u},
      {"-5", 4294967291u},
      {"-4294967296", 4294967295u},
  };
  for (const Case& c : cases) EXPECT_EQ(QvObjects::readUnsigned32(c.text), c.value) << c.text;
}

TEST_F(MessageTest, AHeaderValueEndsWithItsLine) {
  MessageGlobals::get()->setVerify(false);
  struct Case {
    const char* text;
    int64_t timeout;
    uint32_t serial;
    const char* headers;
  };
  // A blank or whitespace-only value reads as 0 without consuming the next line. A line with an
  // empty name, prefixed or not, is dropped. A repeated name keeps its first position but takes
  // the last value.
  const Case cases[] = {
      // An empty number is 0, never the digits of the next line.
      {"Target:a\nTimeout:\n5:x\n\n", 0, 0, "5=x;"},
      {"Target:a\nSerial-Number: \t\n7:y\n\n", 0, 0, "7=y;"},
      {"Target:a\nTimeout: 30\nSerial-Number:12 \n\n", 30, 12, ""},
      // A header named twice keeps one entry with the last value.
      {"Target:a\nA:1\nB:\nA:22\n\n", 0, 0, "B=;A=22;"},
      {"Target:a\n:no name\n@HDR>:x\n\n", 0, 0, ""},
  };
  for (const Case& c : cases) {
    Message m;
    m.fromString(c.text);
    EXPECT_EQ(m.timeout, c.timeout) << c.text;
    EXPECT_EQ(m.serialNumber, c.serial) << c.text;
    EXPECT_EQ(headersOf(m), c.headers) << c.text;
  }
}

TEST_F(MessageTest, SeveralThreadsSignAndVerifyAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same int.
  std::vector<int> verified(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &verified] {
      for (int i = 0; i < kRounds; ++i) {
        Message m;
        m.target = "tqleditor-7.0";
        m.sender = "tqllauncher-7.0";
        m.serialNumber = static_cast<uint32_t>(t * kRounds + i);
        m.setHeader("Round", std::to_string(i).c_str());
        // Body lengths vary as i*13 % 900; for example, i=100 gives 1300 % 900 = 400 copies of the
        // thread's letter.
        m.body = std::string(static_cast<size_t>(i * 13 % 900), static_cast<char>('a' + t)).c_str();
        QoString text;
        // A failed write skips the round, which then shows up as a count below kRounds.
        if (!m.toString(text)) continue;
        Message read;
        read.fromString(text.c_str());
        if (read.digestState == "" && read.serialNumber == m.serialNumber && read.body == m.body) ++verified[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(verified[t], kRounds) << "thread " << t;
}

TEST_F(MessageTest, TimestampFilledForATimeoutWithoutOne) {
  MessageGlobals::get()->setVerify(false);
  Message m;
  // A timeout with a zero timestamp is stamped with the current time, so the deadline runs from
  // the moment the message is read; a non-zero timestamp is kept.
  m.fromString("Timeout:30\nTimestamp: 0\n\n");
  EXPECT_EQ(m.timeout, 30);
  EXPECT_EQ(m.timestamp, vttest::nowSeconds());
  Message kept;
  kept.fromString("Timeout:30\nTimestamp: 1234\n\n");
  EXPECT_EQ(kept.timestamp, 1234);
}

TEST_F(MessageTest, ReusedMessageIsClearedFirst) {
  MessageGlobals::get()->setVerify(false);
  Message m;
  m.fromString("Target:a\nSender:s\nX:1\nResult:3\nContent-Length:1\n\nz");
  // The second read must start from a cleared message. The sender, body, custom header and Result
  // serial from the first text must all be gone.
  m.fromString("Target:b\n\n");
  EXPECT_STREQ(m.target.c_str(), "b");
  EXPECT_STREQ(m.sender.c_str(), "");
  EXPECT_STREQ(m.body.c_str(), "");
  EXPECT_EQ(m.headerCount(), 0);
  EXPECT_EQ(m.serialNumber, 0u);
}

TEST_F(MessageTest, CopyReversesHeadersAndDefaultsTheType) {
  Message m;
  m.type = "";
  m.setHeader("A", "1");
  m.setHeader("B", "2");
  // setHeader replaces a value in place, so B stays before A in the list.
  m.setHeader("A", "3");  // replaces in place
  EXPECT_EQ(headersOf(m), "B=2;A=3;");
  // The copy lists its headers in reverse order and fills an empty type with "Quorvel".
  const Message copy(m);
  EXPECT_EQ(headersOf(copy), "A=3;B=2;");
  EXPECT_STREQ(copy.type.c_str(), "Quorvel");
  Message removed(copy);
  removed.removeHeader("A");
  // An empty header name is ignored rather than stored.
  removed.setHeader("", "ignored");
  EXPECT_EQ(headersOf(removed), "B=2;");
  removed.setHeaderSigned("Error-Code", -29);
  removed.setHeaderUnsigned("N", 4294967295u);
  EXPECT_STREQ(removed.getHeader("Error-Code").c_str(), "-29");
  EXPECT_STREQ(removed.getHeader("N").c_str(), "4294967295");
  EXPECT_STREQ(removed.getHeader("missing").c_str(), "");
}

TEST_F(MessageTest, TypesReservedNamesAndHandlerCodes) {
  Message m;
  // Type and reserved-name checks are case-sensitive. "quorvel" counts as a custom type, and
  // "target" or an unprefixed "Version" is not reserved.
  EXPECT_FALSE(m.isCustomType());
  m.type = "quorvel";
  EXPECT_TRUE(m.isCustomType());
  EXPECT_TRUE(Message::isReservedHeader("@VT>Version"));
  EXPECT_TRUE(Message::isReservedHeader("Error-Code"));
  EXPECT_FALSE(Message::isReservedHeader("Version"));
  EXPECT_FALSE(Message::isReservedHeader("target"));

  struct Case {
    const char* type;
    int received;
    int result;
    int error;
    int code;
  };
  // A received serial ranks above a result serial, which ranks above an error serial. A custom
  // type gives 0 even with a received serial set, while the named types Received through Idle map
  // to codes 2 to 7.
  const Case cases[] = {
      {"Quorvel", -1, -1, -1, 1},  {"Quorvel", 1, 2, 3, 2},   {"Debug", -1, 2, 3, 3},   {"Quorvel", -1, -1, 3, 4},
      {"Received", -1, -1, -1, 2}, {"Result", -1, -1, -1, 3}, {"Error", -1, -1, -1, 4}, {"Timeout", -1, -1, -1, 5},
      {"Log", -1, -1, -1, 6},      {"Idle", -1, -1, -1, 7},   {"MyType", 1, -1, -1, 0},
  };
  for (const Case& c : cases) {
    Message h;
    h.type = c.type;
    h.receivedSerial = c.received;
    h.resultSerial = c.result;
    h.errorSerial = c.error;
    EXPECT_EQ(VortelTalk::getHandlerCode(&h), c.code) << c.type;
  }
}

TEST_F(MessageTest, DiagnosticsLines) {
  Message m;
  m.serialNumber = 42;
  m.target = "t";
  m.sender = "s";
  m.timestamp = 0;
  QoString out;
  m.getDiagnostics(out, "/x");
  const std::vector<std::string> got = lines(out);
  EXPECT_EQ(got[0].substr(0, 13), "/x/msg42;1;ms");
  // The first line ends with the serial padded to eight digits: 42 becomes 00000042, while
  // 123456789 below is shown in full.
  EXPECT_EQ(got[0].substr(got[0].size() - 11), "];00000042;");
  // Every line keeps the four fields, so the tree parses to its end.
  for (const std::string& line : got) {
    if (line.empty()) continue;
    size_t fields = 0;
    for (char c : line) fields += c == ';' ? 1 : 0;
    EXPECT_GE(fields, 3u) << line;
    EXPECT_TRUE(line.find(";0;") != std::string::npos || line.find(";1;") != std::string::npos) << line;
  }
  EXPECT_TRUE(out.contains("/x/msg42/headers;0;Headers;(no headers);\n"));
  EXPECT_TRUE(out.contains("/x/msg42/timestamp;0;Timestamp;undefined;\n"));
  EXPECT_TRUE(out.contains("/x/msg42/body;0;Body;(empty);\n"));
  EXPECT_TRUE(out.contains("/x/msg42/received;0;Received;undefined;\n"));

  Message big;
  big.serialNumber = 123456789;
  big.body = "first\nsecond";
  big.responseRequest = "Result";
  big.setHeader("H", "v");
  out = "";
  big.getDiagnostics(out, "");
  EXPECT_TRUE(out.contains("];123456789;\n"));
  EXPECT_TRUE(out.contains("/msg123456789/body;1;Body;12 bytes;\n/msg123456789/body/text;0;Text;first\n"));
  EXPECT_TRUE(out.contains("/msg123456789/request;0;Response-Request;Result\n"));
  EXPECT_TRUE(out.contains("/msg123456789/headers/H;0;H;v;\n"));
}

TEST_F(MessageTest, DumpRendering) {
  Message m;
  m.target = "t";
  m.sender = "s";
  m.timeout = 30;
  m.timestamp = 100;
  m.serialNumber = 7;
  m.resultSerial = 3;
  m.body = "payload";
  m.setHeader("H", "v");
  QoString out;
  EXPECT_TRUE(m.dump("SEND", out, true));
  const std::string now = std::to_string(vttest::nowSeconds());
  // The deadline is timestamp plus timeout (100 + 30 = 130). The final "" comes from the newline
  // after the body.
  const std::vector<std::string> expected = {"VT SEND------------------",
                                             "Target: t",
                                             "Sender: s",
                                             "Type: Quorvel",
                                             "Timeout: 30",
                                             "Deadline: 130",
                                             "Now: " + now,
                                             "Serial-Number:7",
                                             "Version:2.05",
                                             "Result: 3",
                                             "Content-Length: 7",
                                             "Custom Headers:",
                                             "   H: v",
                                             "",
                                             "payload",
                                             ""};
  EXPECT_EQ(lines(out), expected);
  out = "";
  m.dump("X", out, false);
  // With the body flag false, the body is replaced by a marker line after the blank line.
  EXPECT_TRUE(out.contains("\n\n<<BODY OMITTED>>\n"));
}

}  // namespace
