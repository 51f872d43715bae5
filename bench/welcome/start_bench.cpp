// From start to the welcome window on the screen: the launcher of the build
// (with the stand-in player and the stand-in welcome movies beside it) beside
// a bare Qt program that opens a frameless window of the same size, and
// beside the same-libraries floor (that window opened after a script engine
// is made, the two registry hives are opened and OpenSSL is initialised: what
// the launcher's libraries cost any program), in the same run, taking turns.
// All run under a private Xvfb in a private world
// (HOME, XDG folders, machine root, service-control and content stand-ins);
// the time runs from the spawn until the program's top-level window is
// mapped, seen as a MapNotify on the root window with the program's
// WM_CLASS. The first start of each program is a warm-up and is not counted;
// it also sets the launcher's first-launch marker, so the counted starts do
// not set up the file-monitor service. Ending the programs is not timed.
// As on a desktop, the world has a session bus of its own (a private
// dbus-daemon with no services), which the toolkit's accessibility bridge
// connects to; without one the toolkit tries to start a bus for every
// program, which costs the launcher (whose window is shown from within its
// event loop, after the bridge) and not the bare window (mapped before).
// Where dbus-daemon is not installed the bench says so and runs without.
//
//   build/release/bin/welcome_start_bench [rounds]     (default 10)
//   build/release/bin/welcome_start_bench --summary [rounds]
// The second form prints only the tab-separated rows for bench/compare.sh.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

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
#include "tests/support/xvfb_server.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(30);

using benchsupport::binFolder;

// One X connection that hears every top-level window being mapped.
class MapWatcher {
 public:
  explicit MapWatcher(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_aux_sync();
    wmClass_ = atom("WM_CLASS");
  }
  ~MapWatcher() { xcb_disconnect(c_); }
  MapWatcher(const MapWatcher&) = delete;
  MapWatcher& operator=(const MapWatcher&) = delete;

  bool ok() const { return !xcb_connection_has_error(c_); }

  // Drops what earlier programs left in the queue.
  void drain() {
    xcb_aux_sync();
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
  }

  // Waits until a top-level window whose WM_CLASS holds `name` is mapped, or
  // `child` ends, or the wait runs out. The mapped window's size goes to
  // width and height.
  bool waitForMap(const std::string& name, pid_t child, int* width, int* height) {
    const auto deadline = Clock::now() + kWait;
    for (;;) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
        const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
        std::free(e);
        if (mapped && classOf(window).find(name) != std::string::npos) {
          sizeOf(window, width, height);
          return true;
        }
      }
      if (xcb_connection_has_error(c_) || Clock::now() > deadline) return false;
      // Seen, not collected: end() collects it, and signals it only while
      // its number is still its own.
      siginfo_t info{};
      if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child)
        return false;
      pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&p, 1, 20);
    }
  }

 private:
  void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
  }

  std::string classOf(xcb_window_t window) {
    auto* reply =
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, wmClass_, XCB_ATOM_STRING, 0, 256), nullptr);
    std::string text;
    if (reply)
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    return text;
  }

  void sizeOf(xcb_window_t window, int* width, int* height) {
    auto* reply = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    *width = reply ? reply->width : 0;
    *height = reply ? reply->height : 0;
    std::free(reply);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t wmClass_ = XCB_NONE;
};

// The private world every started program shares: its folders, and the
// environment they are started with.
class World {
 public:
  explicit World(const std::string& display) {
    std::string pattern = fs::temp_directory_path().string() + "/zerin-startbench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    for (const char* sub : {"home", "config", "data", "runtime", "machine", "tmp", "catalogue"}) {
      fs::create_directories(root_ + "/" + sub);
    }
    chmod((root_ + "/runtime").c_str(), 0700);
    std::ofstream(root_ + "/catalogue/catalogue.txt") << "client-id TQL-BENCH\nservices 1\n";
    const std::string bin = binFolder();
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "HOME" ||
          name.rfind("XDG_", 0) == 0 || name.rfind("ZERIN_", 0) == 0 || name == "TMPDIR" ||
          name == "DBUS_SESSION_BUS_ADDRESS") {
        continue;
      }
      env_.push_back(entry);
    }
    env_.push_back("DISPLAY=" + display);
    env_.push_back("QT_QPA_PLATFORM=xcb");
    env_.push_back("HOME=" + root_ + "/home");
    env_.push_back("XDG_CONFIG_HOME=" + root_ + "/config");
    env_.push_back("XDG_DATA_HOME=" + root_ + "/data");
    env_.push_back("XDG_RUNTIME_DIR=" + root_ + "/runtime");
    env_.push_back("TMPDIR=" + root_ + "/tmp");
    env_.push_back("ZERIN_MACHINE_ROOT=" + root_ + "/machine");
    env_.push_back("ZERIN_SERVICE_CONTROL=" + bin + "/zerin-sc");
    env_.push_back("ZERIN_SC_LOG=" + root_ + "/sc.log");
    env_.push_back("ZERIN_KVD_CATALOGUE=" + root_ + "/catalogue");
    startSessionBus();
  }
  ~World() {
    bus_.kill();
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  bool ok() const { return !root_.empty(); }
  std::string home() const { return root_ + "/home"; }
  std::string log() const { return root_ + "/output.log"; }

  // Started with its output in the world's log, in HOME.
  pid_t spawn(std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, home().c_str());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

 private:
  void startSessionBus() {
    const char* daemon = "/usr/bin/dbus-daemon";
    if (access(daemon, X_OK) != 0) {
      std::fprintf(stderr, "welcome_start_bench: no dbus-daemon, the programs run without a session bus\n");
      return;
    }
    const std::string config = root_ + "/session-bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << root_
                          << "/runtime/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                          << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                          << "<allow own=\"*\"/></policy></busconfig>\n";
    if (!bus_.start({daemon, "--config-file=" + config, "--nofork", "--syslog-only", "--print-address"})) return;
    const std::string address = bus_.readLine(10000);
    if (address.empty()) {
      std::fprintf(stderr, "welcome_start_bench: the session bus did not start, the programs run without one\n");
      return;
    }
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
  }

  std::string root_;
  std::vector<std::string> env_;
  testsupport::ChildProcess bus_;
};

void end(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct Program {
  const char* label;
  std::string name;  // in WM_CLASS
  std::vector<std::string> args;
};

// Milliseconds from the spawn to the window mapped; -1 when it never came.
double startToWindow(World& world, MapWatcher& watcher, const Program& program, int* width, int* height) {
  watcher.drain();
  const auto start = Clock::now();
  const pid_t pid = world.spawn(program.args);
  const bool shown = pid > 0 && watcher.waitForMap(program.name, pid, width, height);
  const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  end(pid);
  if (!shown) {
    std::ifstream in(world.log());
    std::string line;
    std::fprintf(stderr, "%s: no window; its output:\n", program.label);
    while (std::getline(in, line)) std::fprintf(stderr, "  %s\n", line.c_str());
  }
  return shown ? elapsed : -1;
}

using benchsupport::median;

}  // namespace

int main(int argc, char** argv) {
  const auto [summary, rounds] = benchsupport::roundsArguments(argc, argv);
  if (!testsupport::XvfbServer::installed()) {
    std::fprintf(stderr, "Xvfb is not installed\n");
    return 1;
  }
  testsupport::XvfbServer server("1280x1024x24");
  if (!server.running()) {
    std::fprintf(stderr, "%s\n", server.failure().c_str());
    return 1;
  }
  MapWatcher watcher(server.display());
  World world(server.display());
  if (!watcher.ok() || !world.ok()) return 1;

  const std::string bin = binFolder();
  Program launcher{"launcher", "tqllauncher", {bin + "/tqllauncher"}};
  int width = 0;
  int height = 0;
  // Warm-up: the launcher's first start on this machine, which also gives
  // the window's size for the bare program.
  if (startToWindow(world, watcher, launcher, &width, &height) < 0) return 1;
  Program bare{
      "bare", "bare_frameless_window", {bin + "/bare_frameless_window", std::to_string(width), std::to_string(height)}};
  Program sameLibraries{"same libraries",
                        "same_libraries_window",
                        {bin + "/same_libraries_window", std::to_string(width), std::to_string(height)}};
  int bareWidth = 0;
  int bareHeight = 0;
  if (startToWindow(world, watcher, bare, &bareWidth, &bareHeight) < 0) return 1;
  if (startToWindow(world, watcher, sameLibraries, &bareWidth, &bareHeight) < 0) return 1;
  if (!summary)
    std::printf("window %dx%d (launcher) and %dx%d (floors), %d rounds\n", width, height, bareWidth, bareHeight,
                rounds);

  // The three take turns: each round starts with the next one, so none
  // always finds the caches another just warmed.
  const Program* const programs[] = {&launcher, &bare, &sameLibraries};
  std::vector<double> times[3];
  for (int r = 0; r < rounds; ++r) {
    double t[3] = {};
    for (int i = 0; i < 3; ++i) {
      const int p = (r + i) % 3;
      int w = 0;
      int h = 0;
      t[p] = startToWindow(world, watcher, *programs[p], &w, &h);
      if (t[p] < 0) return 1;
      times[p].push_back(t[p]);
    }
    if (!summary) {
      std::printf("round %d: bare %.1f ms, same libraries %.1f ms, launcher %.1f ms\n", r + 1, t[1], t[2], t[0]);
    }
  }
  const double o = median(times[0]);
  const double b = median(times[1]);
  const double s = median(times[2]);
  if (summary) {
    std::printf(
        "ROW\tlauncher start to welcome window shown\t%.1f ms\tbare frameless window\t%.1f ms\t%.2fx (time)\t<= 1.3x "
        "(time)\n",
        o, b, o / b);
    std::printf(
        "ROW\tlauncher start to welcome window shown\t%.1f ms\tsame-libraries window: script engine, two SQLite hives, "
        "OpenSSL\t%.1f ms\t%.2fx (time)\t<= 1.15x (time)\n",
        o, s, o / s);
  } else {
    std::printf(
        "median: bare frameless window %.1f ms, same-libraries window %.1f ms (%.2fx the bare one), launcher welcome "
        "window %.1f ms\n",
        b, s, s / b, o);
    std::printf("ratio: %.2fx the bare window, %.2fx the same-libraries window\n", o / b, o / s);
  }
  return 0;
}
