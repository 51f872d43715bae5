// The messaging benchmarks' program. With --summary it prints only the
// comparison rows of the project's table (tab-separated: "ROW", path, ours,
// floor or peer, their figure, ratio, goal), each side timed in turn within
// every round on the same work, as medians of the rounds; otherwise it runs
// the Google Benchmark functions as usual.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <optional>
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

// One side of the round-trip rows of a body size: why it cannot run (null
// when it can), and its median time per round trip.
struct Side {
  const char* failure;
  double (*time)(void* trip, int count);
  void* trip;
  std::vector<double> times;
};

// A trip that times its own batches (its round trips run in processes of
// their own) is asked for one; the others are timed here, call by call.
template <class Trip>
Side sideOf(Trip& trip) {
  const auto time = [](void* t, int count) {
    Trip& own = *static_cast<Trip*>(t);
    if constexpr (requires { own.timeBatch(count); }) {
      return own.timeBatch(count);
    } else {
      return timeTrips(own, count);
    }
  };
  return Side{trip.failure(), time, &trip, {}};
}

// A row of ours beside theirs; a side that could not run says why.
void sideRow(const std::string& path, const Side& ours, const char* theirName, const Side& theirs, const char* goal) {
  const double m = benchsupport::median(ours.times), o = benchsupport::median(theirs.times);
  if (ours.failure != nullptr) {
    std::printf("ROW\t%s\tfailed: %s\t%s\t-\t-\t%s\n", path.c_str(), ours.failure, theirName, goal);
  } else if (theirs.failure != nullptr) {
    std::printf("ROW\t%s\t%.1f us\t%s\tskipped: %s\t-\t%s\n", path.c_str(), m, theirName, theirs.failure, goal);
  } else {
    std::printf("ROW\t%s\t%.1f us\t%s\t%.1f us\t%.2fx (time)\t%s\n", path.c_str(), m, theirName, o, m / o, goal);
  }
  std::fflush(stdout);
}

// The round trips of one body size, every side in turn in every round after
// a warming round, on the same body: the message through the mailslots and
// the request between two endpoints, each beside the bare datagram
// ping-pong, and the endpoints beside a D-Bus method call with sd-bus (and,
// with QtDBus too when withQt).
void roundTripRows(size_t size, bool withQt) {
  vtbench::BareRoundTrip bare(size);
  vtbench::MessageRoundTrip message(size);
  vtbench::DBusRoundTrip dbus(size);
  vtbench::EndpointRoundTrip endpoints(size);
  std::optional<vtbench::QtDBusRoundTrip> qt;
  if (withQt) qt.emplace(size);
  std::vector<Side> sides = {sideOf(bare), sideOf(message), sideOf(endpoints), sideOf(dbus)};
  if (qt) sides.push_back(sideOf(*qt));
  const int count = size <= 4096 ? 1000 : 300;
  for (int round = -1; round < kRounds; ++round) {
    for (Side& side : sides) {
      if (side.failure != nullptr) continue;
      const double t = side.time(side.trip, count);
      if (t < 0) side.failure = "a round trip got no answer";
      if (round >= 0) side.times.push_back(t);
    }
  }
  const std::string bytes = size % 1024 == 0 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
  const char* floorGoal = size == 64 ? "<= 1.5x" : "<= 2.0x";
  sideRow("message round trip, " + bytes, sides[1], "bare datagram ping-pong", sides[0], floorGoal);
  sideRow("endpoint round trip, " + bytes, sides[2], "bare datagram ping-pong", sides[0], "<= 3.0x");
  sideRow("endpoint round trip, " + bytes, sides[2], "sd-bus via private dbus-daemon", sides[3], "<= 1.0x");
  if (qt) sideRow("endpoint round trip, " + bytes, sides[2], "QtDBus via private dbus-daemon", sides[4], "<= 1.0x");
}

int runSummary() {
  writeParseRow(64, 200000);
  for (const size_t size : {size_t{64}, size_t{1024}, size_t{4096}, size_t{16384}, size_t{61440}}) {
    roundTripRows(size, size == 64 || size == 4096);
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
