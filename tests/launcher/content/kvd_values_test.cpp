/*
 * Tests the KVD value objects and the helpers built on them: the fixed codes, type queries,
 * reference counts and their trace, the string size protocol, the typed readers, KVDPtr ownership,
 * and collecting an enumerator. TraceCapture sends the library's trace lines into a vector for one
 * test. This lets tests see the created, Addref, Release and destroyed steps in order.
 */
#include "launcher/content/kvd/kvd_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Captures the trace lines for one test.
class TraceCapture {
 public:
  TraceCapture() {
    // The sink captures this, so the destructor must clear it before the vector goes away.
    KVD::setTraceSink([this](const std::string& line) { lines.push_back(line); });
  }
  ~TraceCapture() { KVD::setTraceSink({}); }
  std::vector<std::string> lines;
};

struct QueryCase {
  uint32_t code;
  uint32_t result;
  bool answered;
};

TEST(KvdValues, CodesAreFourCharactersHighByteFirst) {
  // Pins each constant to a fixed number, so any change to them fails here first.
  EXPECT_EQ(KVD::kTypeBase, 0x62417345u);
  EXPECT_EQ(KVD::kTypeString, 0x62537472u);
  EXPECT_EQ(KVD::kTypeSigned, 0x73696E74u);
  EXPECT_EQ(KVD::kTypeUnsigned, 0x75696E74u);
  EXPECT_EQ(KVD::kTypeContentItem, 0x63636E74u);
  EXPECT_EQ(KVD::kResultRefused, 0x6572726Fu);
  EXPECT_EQ(KVD::kResultBuffer, 0x62756649u);
  EXPECT_EQ(KVD::kResultEnd, 0x65456E64u);
}

TEST(KvdValues, QueryTypeAnswersOwnTypeAndBaseOnly) {
  const QueryCase cases[] = {
      {KVD::kTypeString, KVD::kResultOk, true},
      {KVD::kTypeBase, KVD::kResultOk, true},
      {KVD::kTypeSigned, KVD::kResultRefused, false},
      {KVD::kTypeContentItem, KVD::kResultRefused, false},
  };
  for (const QueryCase& c : cases) {
    TraceCapture trace;
    KVD::StringValue* value = nullptr;
    makeStringValue("tql", &value);
    // A non-null value, so that a refused query must be seen to write null.
    KVD::Base* out = reinterpret_cast<KVD::Base*>(0x1);
    EXPECT_EQ(value->QueryType(c.code, &out), c.result) << std::hex << c.code;
    if (c.answered) {
      EXPECT_EQ(out, value);
      // The answer carries a reference of its own: count 2 before this one.
      EXPECT_EQ(out->Release(), 1u);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(value->Release(), 0u);
    // The last Release takes the count to 0 and destroys the value, which is the final traced
    // line.
    EXPECT_EQ(trace.lines.back(), "Object of type :'bStr'  destroyed.\n");
  }
  KVD::StringValue* value = nullptr;
  makeStringValue("x", &value);
  // A null out pointer is refused rather than written.
  EXPECT_EQ(value->QueryType(KVD::kTypeString, nullptr), KVD::kResultRefused);
  value->Release();
}

TEST(KvdValues, ReferenceCountTracesEachStep) {
  TraceCapture trace;
  KVD::SignedInt32Value* value = nullptr;
  makeSignedValue(-7, &value);
  // Addref returns 0 here, while the trace reports a count of 2. Release returns the new count.
  EXPECT_EQ(value->Addref(), 0u);
  EXPECT_EQ(value->Release(), 1u);
  int32_t read = 0;
  EXPECT_EQ(value->GetValue(&read), KVD::kResultOk);
  EXPECT_EQ(read, -7);
  EXPECT_EQ(value->Release(), 0u);
  const std::vector<std::string> expected = {
      "Object of type :'sint'  created.\n",
      "Object of type :'sint'  Addref : 2.\n",
      "Object of type :'sint'  Release : 1.\n",
      "Object of type :'sint'  destroyed.\n",
  };
  EXPECT_EQ(trace.lines, expected);
}

TEST(KvdValues, StringGetValueFollowsTheSizeProtocol) {
  KVDPtr value = makeStringValue("tql");
  auto* text = value.as<KVD::StringValue>();
  uint32_t length = 0;
  // With no buffer, the call asks for the size: "tql" needs 4 bytes with its terminator, and
  // kResultBuffer is returned.
  EXPECT_EQ(text->GetValue(nullptr, &length), KVD::kResultBuffer);
  EXPECT_EQ(length, 4u);

  char buffer[8];
  std::memset(buffer, '#', sizeof buffer);
  // A buffer one byte short is not written to at all, and the needed length comes back.
  length = 3;
  EXPECT_EQ(text->GetValue(buffer, &length), KVD::kResultBuffer);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(buffer[0], '#');

  // An exact fit copies the 4 bytes, terminator included, and nothing past them.
  length = 4;
  EXPECT_EQ(text->GetValue(buffer, &length), KVD::kResultOk);
  EXPECT_EQ(std::memcmp(buffer, "tql\0", 4), 0);
  EXPECT_EQ(buffer[4], '#');
}

TEST(KvdValues, ReadersAskForTheTypeFirst) {
  // The reader stops at the first NUL, so "a\0b" reads as "a".
  EXPECT_EQ(readStringValue(makeStringValue(std::string("a\0b", 3))), "a");
  std::string text;
  EXPECT_TRUE(readValueAs(makeStringValue("en_us"), text));
  EXPECT_EQ(text, "en_us");

  KVD::UnsignedInt32Value* raw = nullptr;
  makeUnsignedValue(0xFFFFFFF0u, &raw);
  const KVDPtr number = KVDPtr::adopt(raw);
  uint32_t u = 0;
  int32_t s = 0;
  EXPECT_TRUE(readValueAs(number, u));
  EXPECT_EQ(u, 0xFFFFFFF0u);
  // An unsigned value is refused as signed or as text, and an empty pointer reads nothing.
  EXPECT_FALSE(readValueAs(number, s));
  EXPECT_FALSE(readValueAs(number, text));
  EXPECT_FALSE(readValueAs(KVDPtr(), u));
}

TEST(KvdValues, PointerOwnsOneReference) {
  TraceCapture trace;
  KVD::StringValue* raw = nullptr;
  makeStringValue("x", &raw);
  {
    // Building from a raw pointer adds a reference, unlike adopt. Moving transfers one without a
    // change, and clear drops one.
    KVDPtr first(raw);    // count 2
    KVDPtr copy = first;  // count 3
    KVDPtr moved = std::move(copy);
    EXPECT_FALSE(copy);
    first.clear();  // count 2
  }                 // count 1
  // Once the pointers are gone, only raw's own reference is left.
  EXPECT_EQ(trace.lines.back(), "Object of type :'bStr'  Release : 1.\n");
  EXPECT_EQ(raw->Release(), 0u);
  // A count already at 0 stays there.
}

// An enumerator that yields the given results in turn.
class ScriptedEnumerator : public KVD::CBaseImpl<KVDEnumerator, KVD::fourCharCode("tEnu")> {
 public:
  // Each call returns the next scripted result, then kResultEnd forever. Only kResultOk hands back
  // a new string item.
  explicit ScriptedEnumerator(std::vector<uint32_t> results) : results_(std::move(results)) {}
  uint32_t Next(KVD::Base** item) override {
    *item = nullptr;
    const uint32_t result = next_ < results_.size() ? results_[next_++] : KVD::kResultEnd;
    if (result == KVD::kResultOk) {
      KVD::StringValue* value = nullptr;
      makeStringValue("item", &value);
      *item = value;
    }
    return result;
  }

 private:
  std::vector<uint32_t> results_;
  size_t next_ = 0;
};

TEST(KvdValues, CollectEnumeratorStopsAtTheFirstOtherResult) {
  struct Case {
    std::vector<uint32_t> results;
    size_t items;
  };
  // Collection stops at the first result other than kResultOk, so the last case gives one item
  // even though another kResultOk follows.
  const Case cases[] = {
      {{KVD::kResultOk, KVD::kResultOk, KVD::kResultEnd}, 2},
      {{KVD::kResultRefused}, 0},
      {{KVD::kResultOk, KVD::kResultRefused, KVD::kResultOk}, 1},
  };
  for (const Case& c : cases) {
    TraceCapture trace;
    std::vector<KVDPtr> items;
    // adopt hands the enumerator's only reference to the collector, so it is destroyed once
    // collection ends.
    collectEnumerator(KVDPtr::adopt(new ScriptedEnumerator(c.results)), items);
    EXPECT_EQ(items.size(), c.items);
    // The enumerator has gone.
    EXPECT_NE(std::find(trace.lines.begin(), trace.lines.end(), "Object of type :'tEnu'  destroyed.\n"),
              trace.lines.end());
    for (const KVDPtr& item : items) EXPECT_EQ(readStringValue(item), "item");
  }
}

TEST(KvdValues, ContentItemQueryOfAValueIsNull) {
  EXPECT_FALSE(queryContentItem(makeStringValue("x")));
  EXPECT_FALSE(queryContentItem(KVDPtr()));
}

TEST(KvdValues, ReferencesChangeSafelyFromSeveralThreads) {
  const KVDPtr shared = makeStringValue("shared");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 2000; ++i) {
        KVDPtr copy = shared;
        EXPECT_EQ(readStringValue(copy), "shared");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Only the one reference of `shared` is left.
  shared.get()->Addref();
  EXPECT_EQ(shared.get()->Release(), 1u);
}

}  // namespace
