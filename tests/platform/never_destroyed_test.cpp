#include "platform/never_destroyed.h"

#include <gtest/gtest.h>

namespace {

// Notes its own end, so that a test can tell whether it ran.
struct Watched {
  Watched(bool* endFlag, int start) : ended(endFlag), value(start) {}
  ~Watched() { *ended = true; }
  bool* ended;
  int value;
};

TEST(NeverDestroyedTest, HoldsItsObjectPastItsOwnEnd) {
  bool ended = false;
  {
    platform::NeverDestroyed<Watched> held(&ended, 7);
    EXPECT_EQ(held->value, 7) << "made from the given arguments";
    (*held).value = 8;
    EXPECT_EQ(held.get().value, 8);
  }
  EXPECT_FALSE(ended) << "the object's destructor never runs";
}

}  // namespace
