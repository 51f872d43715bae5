// Engines on several threads at once, sharing registered classes, class
// objects that keep per-engine functions, the localisers' stack and
// reference counts.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "scripting/engine.h"
#include "scripting/localizer.h"
#include "tests/scripting/scripting_test_support.h"

namespace {

using scriptingtest::ClassRegistration;
using scriptingtest::EngineHolder;
using scriptingtest::Gadget;

// Localizer that replaces any text starting with "$$$/t/" with "translated" and returns false for
// everything else; the main thread pushes and removes it repeatedly while the workers call
// localize.
class Suffixer : public RiRuru::Localizer {
 public:
  bool localize(RiRuru::String& text, const RiRuru::String&, const RiRuru::String&) override {
    if (!text.startsWith(u"$$$/t/")) return false;
    text = u"translated";
    return true;
  }
};

class Plain : public RiRuru::LiveObject {
 public:
  Plain() : LiveObject(u"Plain") {}
};

// Each of four threads runs its own engine against the one shared Gadget class object and sets
// Gadget.onReceive to return its thread number; each engine must keep seeing its own function.
// Thread 2 at iteration 5 builds label "x2", adds extra 5 to get "x25", and appends onReceive()'s
// 2, so it expects "x252".
TEST(ScriptingThreads, EnginesRunSharedClassesAtOnce) {
  ClassRegistration registration(new Gadget);
  EngineHolder warmUp;  // the application object is made on this thread
  constexpr int kThreads = 4;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &good] {
      EngineHolder engine;
      const std::string mine = std::to_string(t);
      // The trailing "; 0" makes the script's result 0, so success compares against "0" rather
      // than against the function's text.
      bool ok = engine.run("Gadget.onReceive = function () { return " + mine + "; }; 0") == "0";
      for (int i = 0; i < 50 && ok; ++i) {
        ok = engine.run("var g = new Gadget('x" + mine + "'); g.extra = " + std::to_string(i) +
                        "; g.label + g.extra + Gadget.onReceive()") == "x" + mine + std::to_string(i) + mine;
        // Only non-empty text is checked, because the Suffixer may or may not be on the stack at
        // that moment.
        ok = ok && engine.run("localize('$$$/t/k=default')") != "";
      }
      if (ok) ++good;
    });
  }
  // Meanwhile this thread registers and removes other classes and
  // localisers.
  for (int i = 0; i < 50; ++i) {
    Suffixer localizer;
    RiRuru::Localizer::push(&localizer);
    auto* other = new Plain;
    RiRuru::LiveObject::addFactory(other);
    other->release();
    // The result is ignored: this only looks up Gadget while the workers are constructing Gadgets.
    RiRuru::LiveObject::getFactory(u"Gadget");
    RiRuru::LiveObject::removeFactory(u"Plain");
    RiRuru::Localizer::remove(&localizer);
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads);
}

// Each iteration creates two Variants that hold the object and drops both at the end of the scope.
// Across 4 threads × 10000 iterations, the count must end at 1, the reference from new, so no
// increment or decrement may be lost.
TEST(ScriptingThreads, ReferencesCountedFromManyThreads) {
  auto* object = new Gadget;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 10000; ++i) {
        RiRuru::Variant held(static_cast<RiRuru::LiveObject*>(object));
        RiRuru::Variant copy = held;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(object->getRefCount(), 1);
  object->release();
}

// The engine belongs to the thread that made it; evaluate from another thread returns
// kErrBadArgument, and the engine still evaluates afterwards on its own thread.
TEST(ScriptingThreads, EngineRefusesOtherThreads) {
  EngineHolder engine;
  int code = 0;
  std::thread([&] { code = engine->evaluate(u"1"); }).join();
  EXPECT_EQ(code, RiRuru::kErrBadArgument);
  EXPECT_EQ(engine.run("1"), "1");
}

}  // namespace
