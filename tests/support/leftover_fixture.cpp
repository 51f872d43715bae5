// A test program that starts a program in a session of its own (as a
// launcher starts the suite's applications) and leaves it running. It
// prints "sleeper <pid>"; with LEFTOVER_FIXTURE_MODE=hang it then waits to
// be killed, so that its own end-of-tests check never runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

extern char** environ;

TEST(LeftoverFixture, LeavesASleeperRunning) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string program = "/bin/sleep", seconds = "1000";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  // Holding no output of ours: a reader of it would wait on the sleeper.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int descriptor : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, descriptor, "/dev/null", O_RDWR, 0);
  pid_t sleeper = -1;
  ASSERT_EQ(posix_spawn(&sleeper, program.c_str(), &actions, &attributes, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  std::printf("sleeper %d\n", static_cast<int>(sleeper));
  std::fflush(stdout);
  const char* mode = std::getenv("LEFTOVER_FIXTURE_MODE");
  if (mode && std::string(mode) == "hang") {
    for (;;) pause();
  }
}
