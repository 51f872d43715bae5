// Frames per second of a 700x450 movie through the whole host path: the
// player paints a frame into the widget's surface, the host copies it into
// its back buffer and the widget paints it; once a plain movie, once the
// stand-in welcome movie with its texts. Beside them, a bare QImage copy of
// the same size as the floor.
//
//   build/release/bin/mirla_bench
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/library.h"
#include "shared/mirla/qt_mirla_player.h"
#include "standins/mirplay/swf.h"

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 450;

// Plays frames of a movie as fast as they can be painted and shown.
void playFrames(benchmark::State& state, const QString& movie) {
  QtMirlaPlayer player;
  using StepFrame = int (*)(MirlaPlayerHandle*);
  auto step = reinterpret_cast<StepFrame>(
      platform::library::symbol(platform::library::load("mirplay.dll"), "MirPlay_StepFrame"));
  if (!player.isBound() || step == nullptr || player.loadMovie(0, movie, true) != 0) {
    state.SkipWithError("the stand-in player or the movie is not in the build's bin folder");
    return;
  }
  player.resize(kWidth, kHeight);
  player.show();
  QCoreApplication::processEvents();

  for (auto _ : state) {
    step(player.handle());
    player.repaint();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_MovieFrameThroughHost(benchmark::State& state) {
  QTemporaryDir folder;
  mirswf::MovieOptions options;
  options.width = kWidth;
  options.height = kHeight;
  options.frameRate = 1;  // the movie's own timer stays out of the way
  options.frameCount = 100;
  options.red = 0x33, options.green = 0x66, options.blue = 0x99;
  const QString movie = folder.filePath("bench.swf");
  mirswf::writeMovieFile(movie.toStdString(), options);
  playFrames(state, movie);
}
BENCHMARK(BM_MovieFrameThroughHost)->Unit(benchmark::kMicrosecond);

// The stand-in welcome movie the build makes: boxes, buttons and some twenty
// labels and text lines drawn with Qt's painter in every frame.
void BM_WelcomeFrameThroughHost(benchmark::State& state) {
  playFrames(state, QCoreApplication::applicationDirPath() + "/Required/WelcomeScreenContainer.swf");
}
BENCHMARK(BM_WelcomeFrameThroughHost)->Unit(benchmark::kMicrosecond);

void BM_BareImageCopy(benchmark::State& state) {
  QImage source(kWidth, kHeight, QImage::Format_RGB32);
  source.fill(qRgb(0x33, 0x66, 0x99));
  for (auto _ : state) {
    QImage copy = source.copy();
    benchmark::DoNotOptimize(copy.constBits());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareImageCopy)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
