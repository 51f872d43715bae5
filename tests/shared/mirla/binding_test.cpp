// The host callbacks and the per-instance binding to the player library.
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "mirla_test_support.h"

namespace {

// An instance that records what the host callbacks ask of it.
class RecordingInstance : public VRKMirlaPlayerInstance {
 public:
  // Each override appends its name and arguments here, so a test sees exactly which operation
  // reached the instance. Each returns a distinct value (11 to 20) so results can be told apart.
  QStringList calls;

  // Fixed 640×480, which the callback test checks once its loop ends.
  int getSize(int* w, int* h) override {
    *w = 640;
    *h = 480;
    calls << "getSize";
    return 11;
  }
  int blitRect(int x, int y, int w, int h) override {
    calls << QString("blitRect %1 %2 %3 %4").arg(x).arg(y).arg(w).arg(h);
    return 12;
  }
  int repaintRect(int t, int l, int b, int r) override {
    calls << QString("repaintRect %1 %2 %3 %4").arg(t).arg(l).arg(b).arg(r);
    return 13;
  }
  int setBackgroundColor(int r, int g, int b) override {
    calls << QString("setBackgroundColor %1 %2 %3").arg(r).arg(g).arg(b);
    return 14;
  }
  int requestSize(int w, int h) override {
    calls << QString("requestSize %1 %2").arg(w).arg(h);
    return 15;
  }
  int setCursor(int id) override {
    calls << QString("setCursor %1").arg(id);
    return 16;
  }
  intptr_t nativeWindow() override {
    calls << "nativeWindow";
    return 0x1234;
  }
  intptr_t bitmapHandle() override {
    calls << "bitmapHandle";
    return 0x5678;
  }
  int trace(const char* text) override {
    calls << QString("trace %1").arg(text);
    return 17;
  }
  int notifyPair(int a, int b) override {
    calls << QString("notifyPair %1 %2").arg(a).arg(b);
    return 18;
  }
  bool queryFlag() override {
    calls << "queryFlag";
    return true;
  }
  int traceWithValue(const char* text, int value) override {
    calls << QString("traceWithValue %1 %2").arg(text).arg(value);
    return 19;
  }
  // Sets no reply, so the caller has nothing to free.
  int CallAppFunction(const char* xml, char** reply) override {
    calls << QString("CallAppFunction %1").arg(xml);
    *reply = nullptr;
    return 20;
  }
};

// One row per host callback slot; call invokes that slot through the table with the handle it is
// given.
struct CallbackCase {
  const char* label;
  std::function<intptr_t(const MirlaHostCallbacks&, MirlaPlayerHandle*)> call;
  intptr_t good;        // result with a sound handle
  QString recorded;     // what reached the instance ("" for nothing)
  intptr_t noHandle;    // result for a null handle record
  intptr_t noInstance;  // result for a record without an instance
};

// Every slot is called with a null handle, then with a handle whose instance is null, then with a
// sound handle. The int-returning slots give 2 and 4 for the first two; the pointer, flag and
// traceWithValue slots give 0. trace and notifyPair return 0 although the instance returns 17 and
// 18, and the unnamed slots reach no operation.
TEST(HostCallbacksTest, EachCallbackChecksItsHandleAndReachesItsOperation) {
  int w = 0, h = 0, word = -1;
  char* reply = nullptr;
  const CallbackCase cases[] = {
      {"2 getSize", [&](auto& t, auto* p) { return t.getSize(p, &w, &h); }, 11, "getSize", 2, 4},
      {"3 blitRect", [](auto& t, auto* p) { return t.blitRect(p, 1, 2, 3, 4); }, 12, "blitRect 1 2 3 4", 2, 4},
      {"4 repaintRect", [](auto& t, auto* p) { return t.repaintRect(p, 1, 2, 3, 4); }, 13, "repaintRect 1 2 3 4", 2, 4},
      {"5 setBackgroundColor", [](auto& t, auto* p) { return t.setBackgroundColor(p, 1, 2, 3); }, 14,
       "setBackgroundColor 1 2 3", 2, 4},
      {"6 requestSize", [](auto& t, auto* p) { return t.requestSize(p, 7, 8); }, 15, "requestSize 7 8", 2, 4},
      {"7 setCursor", [](auto& t, auto* p) { return t.setCursor(p, 3); }, 16, "setCursor 3", 2, 4},
      {"8 nativeWindow", [](auto& t, auto* p) { return t.nativeWindow(p); }, 0x1234, "nativeWindow", 0, 0},
      {"9 bitmapHandle", [](auto& t, auto* p) { return t.bitmapHandle(p); }, 0x5678, "bitmapHandle", 0, 0},
      {"10 trace", [](auto& t, auto* p) { return t.trace(p, "hi"); }, 0, "trace hi", 2, 4},
      {"11 notifyPair", [](auto& t, auto* p) { return t.notifyPair(p, 5, 6); }, 0, "notifyPair 5 6", 2, 4},
      {"12 queryFlag", [](auto& t, auto* p) { return intptr_t(t.queryFlag(p)); }, 1, "queryFlag", 0, 0},
      {"13", [](auto& t, auto* p) { return t.idle13(p); }, 0, "", 2, 4},
      {"14", [](auto& t, auto* p) { return t.idle14(p); }, 0, "", 2, 4},
      {"15", [](auto& t, auto* p) { return t.idle15(p); }, 0, "", 2, 4},
      {"16", [](auto& t, auto* p) { return t.idle16(p); }, 0, "", 2, 4},
      {"17", [](auto& t, auto* p) { return t.idle17(p); }, 0, "", 2, 4},
      {"18", [](auto& t, auto* p) { return t.idle18(p); }, 0, "", 2, 4},
      {"19", [](auto& t, auto* p) { return t.idle19(p); }, 0, "", 2, 4},
      {"20 traceWithValue",
       [](auto& t, auto* p) {
         // The slot's result is discarded and the lambda returns 0, so this row checks only what
         // the instance recorded.
         t.traceWithValue(p, "v", 9);
         return intptr_t(0);
       },
       0, "traceWithValue v 9", 0, 0},
      {"22 CallAppFunction", [&](auto& t, auto* p) { return t.callAppFunction(p, "<x/>", &reply); }, 0,
       "CallAppFunction <x/>", 2, 4},
      {"23 queryWord", [&](auto& t, auto* p) { return t.queryWord(p, &word); }, 0, "", 2, 4},
  };
  RecordingInstance instance;
  const MirlaHostCallbacks table = mirlatest::hostCallbacks(instance);
  // sound points at the recording instance; empty carries no instance.
  MirlaPlayerHandle sound{0, &instance};
  MirlaPlayerHandle empty{0, nullptr};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    instance.calls.clear();
    EXPECT_EQ(c.call(table, nullptr), c.noHandle);
    EXPECT_EQ(c.call(table, &empty), c.noInstance);
    // Neither the null handle nor the empty one may reach the instance.
    EXPECT_TRUE(instance.calls.isEmpty()) << qPrintable(instance.calls.join(", "));
    EXPECT_EQ(c.call(table, &sound), c.good);
    EXPECT_EQ(instance.calls, c.recorded.isEmpty() ? QStringList() : QStringList{c.recorded});
  }
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  // word starts at -1, so 0 shows queryWord wrote through its pointer without calling any recorded
  // operation.
  EXPECT_EQ(word, 0);
}

// The struct is read as MIRLA_HOST_CALLBACK_COUNT function slots: the first 24 must be set and the
// rest null.
TEST(HostCallbacksTest, TableLayout) {
  RecordingInstance instance;
  const MirlaHostCallbacks table = mirlatest::hostCallbacks(instance);
  MirlaSlotFn table27[MIRLA_HOST_CALLBACK_COUNT];
  std::memcpy(table27, &table, sizeof table);
  for (int i = 0; i < 24; ++i) EXPECT_NE(table27[i], nullptr) << "slot " << i;
  for (int i = 24; i < MIRLA_HOST_CALLBACK_COUNT; ++i) EXPECT_EQ(table27[i], nullptr) << "slot " << i;
  // idle21 takes no arguments, and fillHostCallbacks must accept a null table.
  table.idle21();
  instance.fillHostCallbacks(nullptr);

  void* block = table.hostMalloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(table.hostFree(block), 0);
  // hostFree returns 0 both for a block from hostMalloc and for null.
  EXPECT_EQ(table.hostFree(nullptr), 0);
}

// An instance that was never bound returns 2 from loadMovie and setPlayerOption, and dispatchEvent
// must simply return. loadPlayerLibrary with null arguments returns false.
TEST(HostCallbacksTest, UnboundInstanceCallsNothing) {
  RecordingInstance instance;
  EXPECT_FALSE(instance.isBound());
  EXPECT_EQ(instance.loadMovie(0, "movie.swf", true), 2);
  EXPECT_EQ(instance.setPlayerOption(3), 2);
  const MirlaInputEvent event{0, 1, 2};
  instance.dispatchEvent(&event);
  EXPECT_FALSE(loadPlayerLibrary(nullptr, nullptr));
}

// world gives each test its own player world, including a log of the entries the player was called
// on.
class BindingTest : public ::testing::Test {
 protected:
  mirlatest::PlayerWorld world;
};

// Each widget binds on construction and gets its own handle, whose instance points back at the
// widget. The second widget logs only entries 2, 67 and 80 for its id, with no second library
// load.
TEST_F(BindingTest, EveryWidgetGetsItsOwnHandleAndTheLibraryOnce) {
  auto first = std::make_unique<QtMirlaPlayer>();
  ASSERT_TRUE(first->isBound());
  const QString id1 = mirlatest::PlayerWorld::idOf(*first);
  world.clearLog();

  auto second = std::make_unique<QtMirlaPlayer>();
  ASSERT_TRUE(second->isBound());
  const QString id2 = mirlatest::PlayerWorld::idOf(*second);
  EXPECT_NE(first->handle(), second->handle());
  EXPECT_EQ(second->handle()->instance, static_cast<VRKMirlaPlayerInstance*>(second.get()));
  EXPECT_EQ(world.log(), (QStringList{"2 " + id2, "67 " + id2 + " module", "80 " + id2 + " 0"}));

  // On a bound instance the option goes to entry 80 with the value 3 and returns 0.
  EXPECT_EQ(second->setPlayerOption(3), 0);
  EXPECT_EQ(world.log("80").last(), id2 + " 3");

  // Entry 3 is the last the player hears of an instance.
  world.clearLog();
  // Destroying second and then first logs entry 3 for each, in that order.
  second.reset();
  first.reset();
  EXPECT_EQ(world.log(), (QStringList{"3 " + id2, "3 " + id1}));
}

}  // namespace
