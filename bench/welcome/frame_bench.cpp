// Frames of the stand-in welcome movie painted through the launcher's own
// window: the main window with the welcome widget, built as the launcher
// builds it, once the movie has asked to be shown. Beside it the bare
// pipeline (the same player frame painted into a plain image, plus one
// drawImage of it onto a plain widget), the player's frame alone, and a bare
// copy of the finished frame as the old floor. All work on the same 700x450
// frame.
//
//   build/release/bin/welcome_frame_bench                 Google Benchmark rows
//   build/release/bin/welcome_frame_bench --summary [rounds]
//       ROW lines for bench/compare.sh: the window's frames beside the bare
//       pipeline and beside the bare copy
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/mirla/frame_bench_support.h"
#include "launcher/app/ks_custom_dialog.h"
#include "launcher/app/launcher_app.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/app/startup.h"
#include "launcher/welcome/welcome_mirla_container.h"
#include "launcher/welcome/welcome_widget.h"

namespace {

// The launcher's window on the welcome path, shown by its movie, and a plain
// widget of the movie's size beside it for the bare pipeline.
struct WelcomeWindow {
  std::unique_ptr<KsCustomDialog> window;
  WelcomeMirlaContainer* container = nullptr;
  framebench::Player exports;
  std::unique_ptr<framebench::ImageWidget> bare;

  // A player frame, then the window painted: the container (the host and
  // its widget) around the pod player laid over it.
  void windowFrame() {
    exports.step(container->handle());
    window->repaint();
  }

  // The same player's frame painted into the plain image, which the plain
  // widget draws.
  void bareFrame() {
    exports.stepInto(container->handle(), bare->surface());
    bare->repaint();
  }
};

WelcomeWindow* welcome = nullptr;

bool shown(const QWidget* widget) {
  return widget->isVisible() && widget->windowHandle() != nullptr && widget->windowHandle()->isExposed();
}

bool ready() {
  return welcome != nullptr && welcome->container != nullptr && welcome->exports.found() && welcome->bare &&
         shown(welcome->window.get()) && shown(welcome->bare.get());
}

const char* const kNotShown =
    "the welcome window was not shown on the screen (stand-in player or movies missing from the bin folder?)";

bool ready(benchmark::State& state) {
  if (ready()) return true;
  state.SkipWithError(kNotShown);
  return false;
}

void setRates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WelcomeWindowFrame(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) welcome->windowFrame();
  setRates(state);
}
BENCHMARK(BM_WelcomeWindowFrame)->Unit(benchmark::kMicrosecond);

void BM_BarePipeline(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) welcome->bareFrame();
  setRates(state);
}
BENCHMARK(BM_BarePipeline)->Unit(benchmark::kMicrosecond);

// The player's frame alone, painted nowhere: what the rows above spend
// beyond it is the painting.
void BM_PlayerFrameOnly(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) welcome->exports.step(welcome->container->handle());
  setRates(state);
}
BENCHMARK(BM_PlayerFrameOnly)->Unit(benchmark::kMicrosecond);

// The old floor: a copy of the finished frame.
void BM_BareFrameCopy(benchmark::State& state) {
  if (!ready(state)) return;
  const QImage frame = welcome->window->grab().toImage();
  for (auto _ : state) {
    QImage copy = frame.copy();
    benchmark::DoNotOptimize(copy.constBits());
  }
  setRates(state);
}
BENCHMARK(BM_BareFrameCopy)->Unit(benchmark::kMicrosecond);

// The window's frames, the bare pipeline and the bare copy, taking turns.
int summary(int rounds) {
  if (!ready()) {
    std::fprintf(stderr, "%s\n", kNotShown);
    return 1;
  }
  const QImage finished = welcome->window->grab().toImage();
  framebench::compareFrames(
      "welcome window frame, host+widget (launcher window 700x450)", [] { welcome->windowFrame(); },
      [] { welcome->bareFrame(); }, finished, rounds);
  return 0;
}

// A private world for the registry, the content folders and the stand-in
// content library, as the launcher finds them on a machine.
std::string makeWorld() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/zerin-framebench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  for (const char* sub : {"home", "config", "data", "runtime", "machine", "tmp", "catalogue"}) {
    std::filesystem::create_directories(pattern + "/" + sub);
  }
  chmod((pattern + "/runtime").c_str(), 0700);
  std::ofstream(pattern + "/catalogue/catalogue.txt") << "client-id TQL-BENCH\nservices 1\n";
  setenv("HOME", (pattern + "/home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (pattern + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (pattern + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (pattern + "/runtime").c_str(), 1);
  setenv("TMPDIR", (pattern + "/tmp").c_str(), 1);
  setenv("ZERIN_MACHINE_ROOT", (pattern + "/machine").c_str(), 1);
  setenv("ZERIN_KVD_CATALOGUE", (pattern + "/catalogue").c_str(), 1);
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string world = makeWorld();
  if (world.empty()) return 1;
  int result = 0;
  {
    LauncherWindow::LauncherApp app(argc, argv);
    fixFolders(LauncherWindow::LauncherApp::applicationDirPath());
    loadDictionary();
    loadImageCache();
    LauncherContext::setApp(&app);

    WelcomeWindow window;
    window.window = std::make_unique<KsCustomDialog>(kStartWelcome, false, nullptr, "tql_3_launcher_window", false, 0);
    setMainWidget(window.window.get());
    if (WelcomeWidget* widget = window.window->welcomeWidget()) {
      window.container = widget->findChild<WelcomeMirlaContainer*>();
    }
    window.exports = framebench::standInPlayer();
    // The movie asks to be shown once it has had its start-up calls; the
    // window paints once the platform has exposed it.
    const QDeadlineTimer deadline(30000);
    while (!shown(window.window.get()) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    window.bare = std::make_unique<framebench::ImageWidget>(window.window->size());
    window.bare->show();
    while (!shown(window.bare.get()) && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    framebench::settle();
    welcome = &window;

    if (const int rounds = framebench::summaryRounds(argc, argv, 15)) {
      result = summary(rounds);
    } else {
      benchmark::Initialize(&argc, argv);
      if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
    }

    welcome = nullptr;
    setMainWidget(nullptr);
    window.window.reset();
    shutdownLauncher();
  }
  std::error_code ignored;
  std::filesystem::remove_all(world, ignored);
  return result;
}
