// The direct-launch hand-off: from the launcher's start (start-up choice
// "editor", a picture on the command line) to the editor's script arriving
// at an editor that already runs, beside a bare program that starts, sends
// the same signed message as one datagram to the same editor, and ends. The
// editor is the stand-in suite application, installed through the stand-in
// configuration database; the time runs from the spawn until the editor has
// recorded the call. A second floor is the same bare program with a Qt
// application object made first (on the same offscreen platform as the
// launcher), which every Qt program pays before it can send anything. All
// run in one private world, taking turns; the first of each is a warm-up.
// Waiting for a program to end is not timed.
//
//   build/release/bin/direct_launch_bench [rounds]     (default 10)
//   build/release/bin/direct_launch_bench --summary [rounds]
// The second form prints only the tab-separated rows for bench/compare.sh.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_world.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(60);

using benchsupport::binFolder;

size_t lineCount(const std::string& path) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Milliseconds from the spawn until the record has one line more; -1 when
// it never came or the program failed.
double handOff(const std::vector<std::string>& program, const std::string& folder, const std::string& record) {
  const size_t before = lineCount(record);
  const auto start = Clock::now();
  const pid_t pid = spawn(program, folder);
  if (pid < 0) return -1;
  double ms = -1;
  while (Clock::now() - start < kWait) {
    if (lineCount(record) > before) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const int rc = waitForExit(pid);
  return rc == 0 ? ms : -1;
}

using benchsupport::median;

}  // namespace

int main(int argc, char** argv) {
  const auto [summary, rounds] = benchsupport::roundsArguments(argc, argv);
  const std::string bin = binFolder() + "/";
  testsupport::TempWorld world;
  world.set("QT_QPA_PLATFORM", "offscreen");
  world.set("ZERIN_LIBRARY_DIR", bin);
  world.set("ZERIN_SERVICE_CONTROL", bin + "zerin-sc");
  world.set("ZERIN_SUITEAPP_RECORD", world.path("suite.log"));
  // The editor handles its messages every millisecond: a 20 ms pump would
  // round every hand-off up to its next tick.
  world.set("ZERIN_SUITEAPP_PUMP_MS", "1");
  world.unset("DISPLAY");
  // The editor installed under its own name (the stand-in takes it as its
  // specifier when started with an empty command line).
  fs::create_symlink(bin + "zerin-suiteapp", world.path("tqleditor-7.0"));
  std::ofstream(world.path("suite.cdb")) << "entity suite\n"
                                         << "property /zerin/vorteltalk/tqleditor-7.0::Path = "
                                         << world.path("tqleditor-7.0") << "\n";
  world.set("ZERIN_CDB_DATA", world.path("suite.cdb"));
  const std::string picture = world.path("home/Summer Day.jpg");
  std::ofstream(picture) << "jpeg";
  const std::string record = world.path("suite.log");

  if (waitForExit(spawn({bin + "zerin-reg", "set", "user", "Software\\Zerin\\Tessarine Quillory\\7.0\\Common\\settings",
                         "STARTUP_APP", "dword", "1"},
                        world.path("home"))) != 0) {
    std::fprintf(stderr, "direct_launch_bench: cannot store the start-up choice\n");
    return 1;
  }
  // The editor, already running when the launches come.
  testsupport::ChildProcess editor;
  if (!editor.start({bin + "zerin-suiteapp", "-specifier", "tqleditor-7.0"})) return 1;
  const auto ready = Clock::now() + kWait;
  while (lineCount(record) == 0 && Clock::now() < ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (lineCount(record) == 0) {
    std::fprintf(stderr, "direct_launch_bench: the editor did not start\n");
    return 1;
  }

  const std::vector<std::string> launcher = {bin + "tqllauncher", picture};
  const std::vector<std::string> bare = {bin + "bare_datagram_send", "tqleditor-7.0",
                                         "var a = new Array ('" + picture + "');new_file('full',a);"};
  std::vector<std::string> bareQt = bare;
  bareQt[0] = bin + "bare_qt_datagram_send";
  const std::string home = world.path("home");
  if (handOff(launcher, home, record) < 0 || handOff(bare, home, record) < 0 || handOff(bareQt, home, record) < 0) {
    std::fprintf(stderr, "direct_launch_bench: a warm-up hand-off did not arrive\n");
    return 1;
  }
  std::vector<double> ours, floor, qtFloor;
  for (int i = 0; i < rounds; ++i) {
    const double o = handOff(launcher, home, record);
    const double b = handOff(bare, home, record);
    const double q = handOff(bareQt, home, record);
    if (o < 0 || b < 0 || q < 0) {
      std::fprintf(stderr, "direct_launch_bench: a hand-off did not arrive\n");
      return 1;
    }
    ours.push_back(o);
    floor.push_back(b);
    qtFloor.push_back(q);
  }
  const double o = median(ours);
  const double b = median(floor);
  const double q = median(qtFloor);
  if (summary) {
    std::printf(
        "ROW\tdirect launch to a running editor\t%.1f ms\tbare program, one datagram\t%.1f ms\t%.2fx (time)\t<= 1.5x "
        "(time)\n",
        o, b, o / b);
    std::printf(
        "ROW\tdirect launch to a running editor\t%.1f ms\tbare Qt program: application object, one datagram\t%.1f "
        "ms\t%.2fx (time)\t-\n",
        o, q, o / q);
  } else {
    std::printf("%-44s %10s\n", "start to the editor's call (median ms)", "");
    std::printf("%-44s %10.1f\n", "launcher direct launch", o);
    std::printf("%-44s %10.1f\n", "bare program, one datagram", b);
    std::printf("%-44s %10.1f\n", "bare Qt program, one datagram", q);
    std::printf("%-44s %10.2fx\n", "ratio to the bare program", o / b);
    std::printf("%-44s %10.2fx\n", "ratio to the bare Qt program", o / q);
  }
  editor.kill();
  return 0;
}
