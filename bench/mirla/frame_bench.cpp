// Frames of a 700x450 movie through the whole host path: the player paints a
// frame into the widget's surface, the host copies it into its back buffer
// and the widget paints it; once a plain movie, once the stand-in welcome
// movie with its texts. Beside them the bare pipeline (the same player frame
// painted into a plain image, plus one drawImage of it onto a plain widget)
// and, as the old floor, a bare copy of the frame.
//
//   build/release/bin/mirla_bench                 Google Benchmark rows
//   build/release/bin/mirla_bench --summary [rounds]
//       ROW lines for bench/compare.sh: the welcome movie through the host and
//       the widget beside the bare pipeline and beside the bare copy
#include <QApplication>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/mirla/frame_bench_support.h"
#include "shared/mirla/qt_mirla_player.h"
#include "standins/mirplay/swf.h"

namespace {

constexpr int kWidth = 700;
constexpr int kHeight = 450;

// A movie playing in a shown player widget, with a plain widget beside it
// for the bare pipeline.
struct Playing {
  QtMirlaPlayer player;  // loads the stand-in player
  framebench::ImageWidget bare{QSize(kWidth, kHeight)};
  framebench::Player exports = framebench::standInPlayer();

  bool start(const QString& movie) {
    if (!exports.found() || !player.isBound() || player.loadMovie(0, movie, true) != 0) return false;
    player.resize(kWidth, kHeight);
    player.show();
    bare.show();
    framebench::settle();
    return true;
  }

  // The player's frame, copied by the host and painted by the widget.
  void hostFrame() {
    exports.step(player.handle());
    player.repaint();
  }

  // The same player's frame painted into the plain image, which the plain
  // widget draws.
  void bareFrame() {
    exports.stepInto(player.handle(), bare.surface());
    bare.repaint();
  }
};

void setRates(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

QString welcomeMovie() { return QCoreApplication::applicationDirPath() + "/Required/WelcomeScreenContainer.swf"; }

bool startOrSkip(benchmark::State& state, Playing& playing, const QString& movie) {
  if (playing.start(movie)) return true;
  state.SkipWithError("the stand-in player or the movie is not in the build's bin folder");
  return false;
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
  Playing playing;
  if (!startOrSkip(state, playing, movie)) return;
  for (auto _ : state) playing.hostFrame();
  setRates(state);
}
BENCHMARK(BM_MovieFrameThroughHost)->Unit(benchmark::kMicrosecond);

// The stand-in welcome movie the build makes: boxes, buttons and some twenty
// labels and text lines drawn with Qt's painter in every frame.
void playWelcome(benchmark::State& state, void (Playing::*frame)()) {
  Playing playing;
  if (!startOrSkip(state, playing, welcomeMovie())) return;
  for (auto _ : state) (playing.*frame)();
  setRates(state);
}

void BM_WelcomeFrameThroughHost(benchmark::State& state) { playWelcome(state, &Playing::hostFrame); }
BENCHMARK(BM_WelcomeFrameThroughHost)->Unit(benchmark::kMicrosecond);

void BM_WelcomeFrameBarePipeline(benchmark::State& state) { playWelcome(state, &Playing::bareFrame); }
BENCHMARK(BM_WelcomeFrameBarePipeline)->Unit(benchmark::kMicrosecond);

void BM_BareImageCopy(benchmark::State& state) {
  QImage source(kWidth, kHeight, QImage::Format_RGB32);
  source.fill(qRgb(0x33, 0x66, 0x99));
  for (auto _ : state) {
    QImage copy = source.copy();
    benchmark::DoNotOptimize(copy.constBits());
  }
  setRates(state);
}
BENCHMARK(BM_BareImageCopy)->Unit(benchmark::kMicrosecond);

// The welcome movie's frames through the host and the widget, the bare
// pipeline and the bare copy, taking turns.
int summary(int rounds) {
  Playing playing;
  if (!playing.start(welcomeMovie())) {
    std::fprintf(stderr, "the stand-in player or the welcome movie is not in the build's bin folder\n");
    return 1;
  }
  framebench::compareFrames(
      "movie frame, host+widget (welcome movie 700x450)", [&] { playing.hostFrame(); }, [&] { playing.bareFrame(); },
      playing.bare.image(), rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (const int rounds = framebench::summaryRounds(argc, argv, 15)) return summary(rounds);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
