// Frames of the stand-in welcome movie painted through the launcher's own
// window: the main window with the welcome widget, built as the launcher
// builds it, once the movie has asked to be shown. Beside it the same player
// frame drawn into a plain image with one drawImage, the player's frame
// alone, and a bare copy of the finished frame as the floor. All three work on the same 700x450 frame.
//
//   build/release/bin/welcome_frame_bench
#include <QApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/ks_custom_dialog.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_utils.h"
#include "launcher/startup.h"
#include "launcher/welcome_mirla_container.h"
#include "launcher/welcome_widget.h"
#include "platform/library.h"

namespace {

using StepFrame = int (*)(MirlaPlayerHandle*);

// The launcher's window on the welcome path, shown by its movie.
struct WelcomeWindow {
  std::unique_ptr<KsCustomDialog> window;
  WelcomeMirlaContainer* container = nullptr;
  StepFrame step = nullptr;
};

WelcomeWindow* welcome = nullptr;

bool ready(benchmark::State& state) {
  if (welcome != nullptr && welcome->container != nullptr && welcome->step != nullptr &&
      welcome->window->windowHandle() != nullptr && welcome->window->windowHandle()->isExposed()) {
    return true;
  }
  state.SkipWithError("the welcome window was not shown on the screen (stand-in player or movies missing from the bin folder?)");
  return false;
}

void setRates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// A player frame, then the whole window painted: the widget, the container
// and the pod player over it.
void BM_WelcomeWindowFrame(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    welcome->step(welcome->container->handle());
    welcome->window->repaint();
  }
  setRates(state);
}
BENCHMARK(BM_WelcomeWindowFrame)->Unit(benchmark::kMicrosecond);

// The same player frame drawn into a plain image with one drawImage of the
// player's back buffer.
void BM_PlayerFrameIntoImage(benchmark::State& state) {
  if (!ready(state)) return;
  QImage image(welcome->container->size(), QImage::Format_RGB32);
  const QRect all(QPoint(0, 0), welcome->container->size());
  for (auto _ : state) {
    welcome->step(welcome->container->handle());
    QPainter painter(&image);
    QPaintEvent event(all);
    welcome->container->paintInto(&painter, &event);
  }
  setRates(state);
}
BENCHMARK(BM_PlayerFrameIntoImage)->Unit(benchmark::kMicrosecond);

// The player's frame alone, painted nowhere: what the rows above spend
// beyond it is the painting.
void BM_PlayerFrameOnly(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) welcome->step(welcome->container->handle());
  setRates(state);
}
BENCHMARK(BM_PlayerFrameOnly)->Unit(benchmark::kMicrosecond);

// The floor: a copy of the finished frame.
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
    window.step = reinterpret_cast<StepFrame>(
        platform::library::symbol(platform::library::load("mirplay.dll"), "MirPlay_StepFrame"));
    // The movie asks to be shown once it has had its start-up calls; the
    // window paints once the platform has exposed it.
    const auto exposed = [&window] {
      return window.window->isVisible() && window.window->windowHandle() != nullptr &&
             window.window->windowHandle()->isExposed();
    };
    const QDeadlineTimer deadline(30000);
    while (!exposed() && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    welcome = &window;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    welcome = nullptr;
    setMainWidget(nullptr);
    window.window.reset();
    shutdownLauncher();
  }
  std::error_code ignored;
  std::filesystem::remove_all(world, ignored);
  return 0;
}
