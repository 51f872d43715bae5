// Pieces the two movie-frame benchmarks share: the bare pipeline they hold
// the host against, and their summary mode.
//
// The bare pipeline is the same player frame painted by the stand-in player
// straight into a plain image, plus one drawImage of that image onto a plain
// widget: no host, no back buffer, no copy. The image holds the frame's rows
// bottom-up, as the player writes every surface, so it shows upside down;
// drawing it costs the same either way.
//
// Summary mode (--summary) runs each side for a batch of frames in turn,
// round after round, and prints one tab-separated ROW line per comparison:
// path, ours, floor, theirs, ratio of frame rates, goal. The figures are the
// medians of the process's processor time per frame; the wall-clock medians
// go to the error output.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_support.h"
#include "platform/library.h"
#include "shared/mirla/mirla_player_api.h"

namespace framebench {

// The stand-in player's frame exports: the next frame through the host, or
// painted into a caller's surface without telling the host.
using StepFrame = int (*)(MirlaPlayerHandle*);
using StepFrameInto = int (*)(MirlaPlayerHandle*, const MirlaSurface*);

struct Player {
  StepFrame step = nullptr;
  StepFrameInto stepInto = nullptr;
  bool found() const { return step != nullptr && stepInto != nullptr; }
};

// Looks the exports up in the stand-in player the host has loaded.
inline Player standInPlayer() {
  const platform::library::Handle library = platform::library::load("mirplay.dll");
  Player player;
  player.step = reinterpret_cast<StepFrame>(platform::library::symbol(library, "MirPlay_StepFrame"));
  player.stepInto = reinterpret_cast<StepFrameInto>(platform::library::symbol(library, "MirPlay_StepFrameInto"));
  return player;
}

// A plain top-level widget that shows a plain image with one drawImage.
class ImageWidget : public QWidget {
 public:
  explicit ImageWidget(QSize size) : image_(size, QImage::Format_RGB32) {
    image_.fill(Qt::black);
    std::memset(&surface_, 0, sizeof surface_);
    surface_.bits = image_.bits();
    surface_.width = image_.width();
    surface_.height = image_.height();
    surface_.bitsPerPixel = 32;
    surface_.stride = static_cast<int32_t>(image_.bytesPerLine());
    surface_.surfaceFlag = 1;
    surface_.pixelFormat = 7;
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(size);
  }

  const QImage& image() const { return image_; }
  // The image's pixels as a player surface.
  const MirlaSurface* surface() const { return &surface_; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.drawImage(event->rect(), image_, event->rect());
  }

 private:
  QImage image_;
  MirlaSurface surface_;
};

// The processor time of the whole process, its helper threads included (the
// painter hands parts of large draws to a pool of threads), in microseconds.
inline double processMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

using benchsupport::median;

// One side of a comparison: a frame's work, and its processor time and wall
// time per frame in each round.
struct Side {
  Side(std::string sideName, std::function<void()> work) : name(std::move(sideName)), frame(std::move(work)) {}

  std::string name;
  std::function<void()> frame;
  std::vector<double> processor;
  std::vector<double> wall;
};

// Runs every side for `frames` frames in each of `rounds` rounds, the sides
// taking turns within a round, after one round that is not kept.
inline void alternate(const std::vector<Side*>& sides, int rounds, int frames) {
  for (int round = -1; round < rounds; ++round) {
    for (Side* side : sides) {
      const auto start = std::chrono::steady_clock::now();
      const double startProcessor = processMicroseconds();
      for (int i = 0; i < frames; ++i) side->frame();
      const double processor = processMicroseconds() - startProcessor;
      const std::chrono::duration<double, std::micro> wall = std::chrono::steady_clock::now() - start;
      if (round < 0) continue;
      side->processor.push_back(processor / frames);
      side->wall.push_back(wall.count() / frames);
    }
  }
}

// A row: ours against theirs, compared as frame rates of processor time (on a
// machine shared with other work the wall clock mostly measures the others;
// the wall-clock medians go to the error output beside the row).
inline void printRow(const std::string& path, const Side& ours, const Side& theirs, const std::string& goal) {
  const double mine = median(ours.processor), other = median(theirs.processor);
  std::printf("ROW\t%s\t%.1f us CPU/frame\t%s\t%.1f us CPU/frame\t%.2fx (rate)\t%s\n", path.c_str(), mine,
              theirs.name.c_str(), other, mine > 0 ? other / mine : 0.0, goal.c_str());
  std::fflush(stdout);
  const double mineWall = median(ours.wall), otherWall = median(theirs.wall);
  std::fprintf(stderr, "wall clock: %s %.1f us/frame, %s %.1f us/frame, %.2fx (rate)\n", ours.name.c_str(), mineWall,
               theirs.name.c_str(), otherWall, mineWall > 0 ? otherWall / mineWall : 0.0);
}

// The summary of one path: its frames (`ours`) beside the bare pipeline's
// and beside a bare copy of the finished frame, taking turns; two rows.
inline void compareFrames(const std::string& path, const std::function<void()>& ours,
                          const std::function<void()>& barePipeline, const QImage& finished, int rounds) {
  Side host("host+widget", ours);
  Side bare("bare pipeline: player frame into plain image + one drawImage", barePipeline);
  Side copy("bare image copy", [&finished] {
    QImage frame = finished.copy();
    benchmark::DoNotOptimize(frame.constBits());
  });
  alternate({&host, &bare, &copy}, rounds, 20);
  printRow(path, host, bare, ">= 0.8x (rate)");
  printRow(path, host, copy, "-");
}

// The rounds asked for when the program runs as `<program> --summary
// [rounds]`, else 0.
inline int summaryRounds(int argc, char** argv, int fallback) {
  if (argc < 2 || std::strcmp(argv[1], "--summary") != 0) return 0;
  const int asked = argc > 2 ? std::atoi(argv[2]) : 0;
  return asked > 0 ? asked : fallback;
}

// Lets a widget shown for the first time be laid out and painted once.
inline void settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

}  // namespace framebench
