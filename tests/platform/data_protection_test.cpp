/*
 * Exercises platform::data_protection end to end: protect seals bytes into a blob that unprotect
 * opens only with the same per-user key file, keyFile names where that key lives, and keyProblem
 * reports what stands in its place when it cannot be used. Every test runs inside a fresh
 * TempWorld, so the key path follows the environment the test sets. The helpers sealed and opened
 * wrap the two calls, and opened also checks that a refusal empties the output. Later tests plant
 * wrong modes, owners, links, pipes, folders and devices at the key path, and race several
 * processes to create the key at once.
 */
#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fifo_watchdog.h"
#include "support/temp_world.h"

namespace dp = platform::data_protection;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> sealed(const std::string& text) {
  std::vector<uint8_t> blob;
  const auto data = bytesOf(text);
  EXPECT_TRUE(dp::protect(data.data(), data.size(), &blob));
  return blob;
}

// The opened text, or "<refused>" when the blob does not open.
std::string opened(const std::vector<uint8_t>& blob) {
  // Seeded with one byte, so a refusal that left the buffer untouched would show up as a non-empty
  // output.
  std::vector<uint8_t> data{'x'};
  if (!dp::unprotect(blob.data(), blob.size(), &data)) {
    EXPECT_TRUE(data.empty()) << "a refused blob leaves nothing behind";
    return "<refused>";
  }
  return std::string(data.begin(), data.end());
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission and set-id bits and drops the file-type bits, so the result
  // compares directly with values such as 0600.
  return st.st_mode & 07777;
}

class DataProtectionTest : public ::testing::Test {
 protected:
  // Each test gets its own TempWorld, and keyFile resolves inside it, as the path check in the
  // second test shows.
  testsupport::TempWorld world;
};

}  // namespace

TEST_F(DataProtectionTest, RoundTripsWithARandomNonceInEveryBlob) {
  // The texts cover empty, short, binary input with an embedded NUL and a 0xff byte, and long
  // input, each expected to grow by exactly kBlobOverhead bytes.
  for (const std::string& text :
       {std::string(), std::string("ann"), std::string("\0\xff\x01 binary", 10), std::string(5000, 'k')}) {
    const auto blob = sealed(text);
    ASSERT_EQ(blob.size(), dp::kBlobOverhead + text.size());
    EXPECT_EQ(blob[0], dp::kBlobFormat);
    EXPECT_EQ(opened(blob), text);
    // std::search with an empty needle returns the first position, so the clear-text check only
    // runs for non-empty text.
    if (!text.empty()) {
      EXPECT_EQ(std::search(blob.begin(), blob.end(), text.begin(), text.end()), blob.end())
          << "the text is not in the blob in the clear";
    }
  }
  // The same text twice must not give the same blob: a repeated nonce would
  // give the key stream away.
  EXPECT_NE(sealed("ticket"), sealed("ticket"));
}

TEST_F(DataProtectionTest, KeyLivesPrivatelyBesideTheUserHiveAndOpeningCreatesNothing) {
  const std::string key = dp::keyFile();
  EXPECT_EQ(key, world.path("config/zerin/registry/protection.key"));

  // A blob of a plausible size made of ones is opened before any key exists; it must be refused
  // without creating the key file.
  EXPECT_EQ(opened(std::vector<uint8_t>(dp::kBlobOverhead + 3, 1)), "<refused>");
  EXPECT_FALSE(std::filesystem::exists(key)) << "only protecting makes a key";

  // The first protect creates the key: a 32-byte file with mode 0600 in a folder with mode 0700.
  sealed("x");
  EXPECT_EQ(modeOf(key), 0600u);
  EXPECT_EQ(modeOf(world.path("config/zerin/registry")), 0700u);
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
}

TEST_F(DataProtectionTest, ShortAlteredAndForeignBlobsDoNotOpen) {
  const std::vector<uint8_t> good = sealed("secret ticket");
  // The blob layout as these cases treat it: the format byte at 0, the nonce from 1 for kNonceSize
  // bytes, then the sealed text, with the tag at the end.
  const size_t textStart = 1 + dp::kNonceSize;
  struct Case {
    const char* what;
    std::vector<uint8_t> blob;
  };
  // Each flip works on a copy of good and changes a single bit, so each case differs from a blob
  // that opens by one bit only.
  auto flipped = [&](size_t at) {
    auto blob = good;
    blob[at] ^= 0x01;
    return blob;
  };
  // Length changes cover both sides of the smallest blob size and cuts or padding at either end of
  // the text; content changes hit each region of the layout once.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one byte short of the smallest blob", std::vector<uint8_t>(good.begin(), good.begin() + dp::kBlobOverhead - 1)},
      {"last byte cut off", std::vector<uint8_t>(good.begin(), good.end() - 1)},
      {"first text byte cut off",
       [&] {
         auto blob = good;
         blob.erase(blob.begin() + static_cast<long>(textStart));
         return blob;
       }()},
      {"a byte added",
       [&] {
         auto blob = good;
         blob.push_back(0);
         return blob;
       }()},
      {"format byte changed", flipped(0)},
      {"nonce altered", flipped(1)},
      {"text altered", flipped(textStart)},
      {"tag altered", flipped(good.size() - 1)},
      {"all zeros", std::vector<uint8_t>(good.size(), 0)},
  };
  for (const Case& c : cases) EXPECT_EQ(opened(c.blob), "<refused>") << c.what;

  std::vector<uint8_t> data{'x'};
  // A null pointer with a non-zero length is refused and still clears the output.
  EXPECT_FALSE(dp::unprotect(nullptr, 40, &data));
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(opened(good), "secret ticket") << "the cases above worked on copies";
}

TEST_F(DataProtectionTest, AnotherUsersKeyCannotOpenTheBlob) {
  const auto blob = sealed("ann");
  // Pointing XDG_CONFIG_HOME elsewhere makes keyFile resolve to a different file, as for another
  // user; the blob must stay closed both before that key exists and after sealing creates it.
  world.set("XDG_CONFIG_HOME", world.path("other-user-config"));
  EXPECT_EQ(opened(blob), "<refused>") << "without a key of its own";
  sealed("bob");
  EXPECT_EQ(opened(blob), "<refused>") << "with a key of its own";
}

TEST_F(DataProtectionTest, AKeyFileOthersCouldReachIsNotUsed) {
  const auto blob = sealed("ann");
  const std::string key = dp::keyFile();
  std::vector<uint8_t> out;

  // Each mode adds group or other access to the key; both directions must refuse, and neither may
  // repair the mode.
  for (const mode_t mode : {0640, 0604, 0660}) {
    ASSERT_EQ(chmod(key.c_str(), mode), 0);
    EXPECT_EQ(opened(blob), "<refused>") << std::oct << mode;
    EXPECT_FALSE(dp::protect("x", 1, &out)) << std::oct << mode;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(modeOf(key), mode) << "the file is left as it is";
  }
  // Restoring 0600 makes the same key usable again, so the refusals above came from the mode
  // alone.
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(opened(blob), "ann");

  // Changing the owner needs root, so this step only runs with an effective uid of 0, and
  // ownership goes back to root before the next step.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(key.c_str(), 65534, 65534), 0);
    EXPECT_EQ(opened(blob), "<refused>") << "a key file someone else owns";
    EXPECT_FALSE(dp::protect("x", 1, &out));
    ASSERT_EQ(chown(key.c_str(), 0, 0), 0);
  }

  // A link planted in the key file's place is not followed.
  const std::string target = world.path("home/planted.key");
  // The real key is moved aside and a link to it put in its place, so a followed link would find a
  // usable key and the refusal can only come from not following it.
  std::filesystem::rename(key, target);
  std::filesystem::create_symlink(target, key);
  EXPECT_EQ(opened(blob), "<refused>");
  EXPECT_FALSE(dp::protect("x", 1, &out));
}

// Whatever is planted in the key file's place is refused at once, never
// waited on, and the refusal names the file and says what stands there.
TEST_F(DataProtectionTest, WhatIsPlantedInTheKeysPlaceIsRefusedAndNamed) {
  const auto blob = sealed("ann");
  // keyProblem is empty both when the key is usable and, once the key is moved aside, when no key
  // exists.
  EXPECT_EQ(dp::keyProblem(), "") << "a usable key";
  const std::string key = dp::keyFile();
  const std::string good = world.path("home/good.key");
  std::filesystem::rename(key, good);
  EXPECT_EQ(opened(blob), "<refused>");
  EXPECT_EQ(dp::keyProblem(), "") << "no key yet is no fault";

  struct Case {
    const char* what;
    std::function<bool()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"a named pipe", [&] { return testsupport::plantFifo(key); }, "a named pipe, not a regular file"},
      {"a link to the good key",
       [&] {
         std::filesystem::create_symlink(good, key);
         return true;
       },
       "a symbolic link, which is not followed"},
      {"a folder", [&] { return mkdir(key.c_str(), 0700) == 0; }, "not a regular file"},
      // The device of /dev/null, made where the key goes (only root may).
      {"a device", [&] { return geteuid() == 0 && mknod(key.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       "a device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // remove_all clears whatever the previous case planted, whether file, link, pipe or folder.
    std::filesystem::remove_all(key);
    // A plant fails only where its step cannot be done, which for the device means running without
    // root; that case is reported and skipped.
    if (!c.plant()) {
      std::cout << "not tried (needs root): " << c.what << "\n";
      continue;
    }
    // Seeded so the check after protect shows that the refusal emptied it.
    std::vector<uint8_t> out{1};
    EXPECT_TRUE(testsupport::endsWithoutWaitingOn(key, [&] {
      EXPECT_EQ(opened(blob), "<refused>");
      EXPECT_EQ(dp::keyProblem(), key + ": " + c.reason);
      EXPECT_FALSE(dp::protect("x", 1, &out));
      EXPECT_TRUE(out.empty());
      // After protect has refused, keyProblem still starts with the key's path, so protect did not
      // replace the planted entry with a new key.
      EXPECT_EQ(dp::keyProblem().rfind(key + ": ", 0), 0u) << dp::keyProblem();
    }));
  }
  std::filesystem::remove_all(key);
  // With the good key back in place the original blob opens and no problem is reported.
  std::filesystem::rename(good, key);
  EXPECT_EQ(opened(blob), "ann");
  EXPECT_EQ(dp::keyProblem(), "");
}

TEST_F(DataProtectionTest, AnUnfinishedKeyFileIsReplacedWhenProtecting) {
  const std::string key = dp::keyFile();
  // create_directories must report creating the folder, so no key existed before the torn file is
  // written.
  ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(key).parent_path()));
  { std::ofstream(key) << "torn"; }
  // The torn file gets 0600, so only its length, 4 bytes instead of 32, makes it unusable.
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(opened(std::vector<uint8_t>(dp::kBlobOverhead, 1)), "<refused>");
  EXPECT_EQ(std::filesystem::file_size(key), 4u) << "opening leaves the file alone";
  // Protecting replaces the short file with a full 32-byte key, after which its own blob opens.
  EXPECT_EQ(opened(sealed("ann")), "ann");
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
}

// Several processes that protect at once, with no key yet, must all end up
// with the one key: every blob then opens here.
TEST_F(DataProtectionTest, ProcessesCreatingTheKeyAtOnceAgree) {
  constexpr int kProcesses = 8;
  // The gate holds every child until the parent has forked them all: each child closes its copy of
  // the write end and reads until end of file, which only comes once the parent closes its own
  // after the loop.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = testsupport::forkChild([&, i] {
      close(gate[1]);
      char c;
      while (read(gate[0], &c, 1) > 0) {
      }
      std::vector<uint8_t> blob;
      const std::string text = "process " + std::to_string(i);
      // Exit codes tell apart a failed protect (2) and a failed write of the blob (3).
      if (!dp::protect(text.data(), text.size(), &blob)) return 2;
      std::ofstream out(world.path("tmp/blob" + std::to_string(i)), std::ios::binary);
      out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
      out.close();
      return out ? 0 : 3;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);  // all start together
  for (const pid_t pid : children) {
    const int status = testsupport::waitForChild(pid);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Each blob is opened here with the key as the parent finds it, so any child that had made a
  // different key would leave a blob that is refused.
  for (int i = 0; i < kProcesses; ++i) {
    std::ifstream in(world.path("tmp/blob" + std::to_string(i)), std::ios::binary);
    const std::vector<uint8_t> blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(opened(blob), "process " + std::to_string(i));
  }
}
