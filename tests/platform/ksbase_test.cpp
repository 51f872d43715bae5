/*
 * Checks the Ks error types. ErrorCode takes errno when built with no argument, or an explicit
 * value. ExSystem carries a code and an ExWhere source name and line, is caught as Ks::Exception
 * and as std::exception, and keeps all of this when copied.
 */
#include "platform/ksbase.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(KsBase, ErrorCodeTakesTheErrorOfTheCallThatJustFailed) {
  errno = ENOENT;
  // errno is read at construction; resetting it to 0 right after shows the value was stored, not
  // read later.
  const Ks::ErrorCode code;
  errno = 0;
  EXPECT_EQ(code.value(), ENOENT);
  EXPECT_FALSE(code.text().empty());
  EXPECT_EQ(Ks::ErrorCode(EPIPE).value(), EPIPE);
}

TEST(KsBase, ExSystemCarriesCodeSourceAndLineAndIsCaughtAsItsBases) {
  try {
    throw Ks::ExSystem(Ks::ErrorCode(ECONNREFUSED), Ks::ExWhere("zasrvclientlibrary", 42));
  } catch (const Ks::Exception& caught) {
    const auto* system = dynamic_cast<const Ks::ExSystem*>(&caught);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->code().value(), ECONNREFUSED);
    EXPECT_EQ(system->where().sourceName(), "zasrvclientlibrary");
    EXPECT_EQ(system->where().line(), 42);
    const std::string text = caught.what();
    // The text is expected to hold the source name, the line in parentheses, and the numeric code.
    EXPECT_NE(text.find("zasrvclientlibrary(42)"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(ECONNREFUSED)), std::string::npos) << text;
  }
  EXPECT_THROW(throw Ks::ExSystem(Ks::ErrorCode(1), Ks::ExWhere("x", 1)), std::exception);
}

TEST(KsBase, ExSystemCopiesKeepEverything) {
  const Ks::ExSystem original(Ks::ErrorCode(EACCES), Ks::ExWhere("here", 7));
  Ks::ExSystem copy = original;
  EXPECT_EQ(copy.code().value(), EACCES);
  EXPECT_EQ(copy.where().line(), 7);
  // Compared by content, so the copy must produce the same text.
  EXPECT_STREQ(copy.what(), original.what());
}

}  // namespace
