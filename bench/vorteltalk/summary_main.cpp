// The messaging benchmarks' program. With --summary it prints only the
// comparison rows of the project's table (tab-separated: "ROW", path, ours,
// floor or peer, their figure, ratio, goal), each side timed in turn within
// every round on the same work, as medians of the rounds; otherwise it runs
// the Google Benchmark functions as usual.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/summary_main.h"
#include "bench/vorteltalk/round_trips.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::Message;
using QvObjects::QoString;

constexpr int kRounds = 11;

double wallMicroseconds() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000.0;
}

// Processor time of this thread: the write and parse figures have no other
// side, so time the machine's other work takes stays out of them.
double threadMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1000.0;
}

// Processor time of the whole process: in-process script work, including
// what the engines' helper threads do for it.
double processMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1000.0;
}

// Microseconds per call of once(), over count calls.
template <class Trip>
double timeTrips(Trip& trip, int count) {
  const double start = wallMicroseconds();
  for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(trip.once());
  return (wallMicroseconds() - start) / count;
}

// Both round trips in turn in every round, after a warming round.
template <class Ours, class Theirs>
void roundTripRow(const char* path, Ours& ours, const char* theirName, Theirs& theirs, int count, const char* goal) {
  if (ours.failure() != nullptr || theirs.failure() != nullptr) {
    std::fprintf(stderr, "%s: %s\n", path, ours.failure() != nullptr ? ours.failure() : theirs.failure());
    return;
  }
  std::vector<double> mine, other;
  for (int round = -1; round < kRounds; ++round) {
    const double a = timeTrips(ours, count);
    const double b = timeTrips(theirs, count);
    if (round < 0) continue;
    mine.push_back(a);
    other.push_back(b);
  }
  const double m = benchsupport::median(mine), o = benchsupport::median(other);
  std::printf("ROW\t%s\t%.1f us\t%s\t%.1f us\t%.2fx (time)\t%s\n", path, m, theirName, o, m / o, goal);
  std::fflush(stdout);
}

// A body run in this process by one of our paths beside QJSEngine's own
// evaluate of it, in turn in every round after a warming round: medians of
// the process's processor time per call.
void inProcessRow(const char* path, vtbench::InProcessScript& script, int (vtbench::InProcessScript::*ours)(),
                  int count, const char* goal) {
  std::vector<double> mine, bare;
  for (int round = -1; round < kRounds; ++round) {
    double start = processMicroseconds();
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize((script.*ours)());
    const double a = (processMicroseconds() - start) / count;
    start = processMicroseconds();
    for (int i = 0; i < count; ++i) benchmark::DoNotOptimize(script.bareEvaluate());
    const double b = (processMicroseconds() - start) / count;
    if (round < 0) continue;
    mine.push_back(a);
    bare.push_back(b);
  }
  const double m = benchsupport::median(mine), o = benchsupport::median(bare);
  std::printf("ROW\t%s\t%.1f us\tQJSEngine evaluate\t%.1f us\t%.2fx (time)\t%s\n", path, m, o, m / o, goal);
  std::fflush(stdout);
}

// Signed wire text written and read back with its digest verified, as every
// send and every receive does, against the rate the project asks for.
void writeParseRow(size_t bodySize, double goalRate) {
  QvObjects::setPlatformIds("BENCH", "B3NCHK3Y");
  const Message sample = vtbench::sampleMessage(bodySize);
  QoString wire;
  sample.toString(wire);
  constexpr int kCount = 5000;
  std::vector<double> rates;
  for (int round = -1; round < kRounds; ++round) {
    const double start = threadMicroseconds();
    for (int i = 0; i < kCount; ++i) {
      QoString text;
      sample.toString(text);
      benchmark::DoNotOptimize(text.c_str());
    }
    for (int i = 0; i < kCount; ++i) {
      Message m;
      m.fromString(wire.c_str());
      benchmark::DoNotOptimize(m.digestState.c_str());
    }
    const double elapsed = threadMicroseconds() - start;
    if (round >= 0 && elapsed > 0) rates.push_back(kCount * 1e6 / elapsed);
  }
  const double rate = benchsupport::median(rates);
  std::printf("ROW\tmessage write+parse, %zu B\t%.0f msg/s\tgoal\t%.0f msg/s\t%.2fx (rate)\t>= 1.0x\n", bodySize, rate,
              goalRate, rate / goalRate);
  std::fflush(stdout);
}

int runSummary() {
  writeParseRow(64, 200000);
  for (const size_t size : {size_t{64}, size_t{4096}}) {
    vtbench::MessageRoundTrip message(size);
    vtbench::BareRoundTrip bare(size);
    const std::string path = "message round trip, " + std::to_string(size) + " B";
    roundTripRow(path.c_str(), message, "bare datagram ping-pong", bare, 1000, size == 64 ? "<= 1.5x" : "<= 2.0x");
  }
  for (const size_t size : {size_t{64}, size_t{4096}}) {
    vtbench::InProcessScript script(size);
    const std::string engine = "script evaluate (our engine), " + std::to_string(size) + " B";
    inProcessRow(engine.c_str(), script, &vtbench::InProcessScript::engineEvaluate, 1000, "<= 1.5x");
    const std::string handler = "body run as a script in process, " + std::to_string(size) + " B";
    inProcessRow(handler.c_str(), script, &vtbench::InProcessScript::handlerRun, 500, "<= 2.0x");
  }
  for (const size_t size : {size_t{64}, size_t{4096}}) {
    vtbench::ScriptedRoundTrip scripted(size);
    vtbench::MessageRoundTrip message(size);
    const std::string path = "body run as a script end to end, " + std::to_string(size) + " B";
    roundTripRow(path.c_str(), scripted, "bare message round trip", message, 200, "-");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarksOrSummary(argc, argv, &runSummary); }
