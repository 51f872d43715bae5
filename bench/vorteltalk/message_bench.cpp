/*
 * Times writing a message as signed wire text and reading it back with its digest verified, for
 * bodies of 64, 4096 and 65536 bytes. Both benchmarks call prepare before building or reading a
 * message.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "bench/vorteltalk/round_trips.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using Message = QvObjects::Message;

void prepare() { QvObjects::setPlatformIds("BENCH", "B3NCHK3Y"); }

// Signed wire text, as every send makes it.
void BM_MessageWrite(benchmark::State& state) {
  prepare();
  const Message m = vtbench::sampleMessage(static_cast<size_t>(state.range(0)));
  // Summed from each whole wire text rather than the body size, so the byte rate counts the
  // headers too.
  int64_t bytes = 0;
  for (auto _ : state) {
    QoString text;
    m.toString(text);
    bytes += text.length();
    benchmark::DoNotOptimize(text.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_MessageWrite)->Arg(64)->Arg(4096)->Arg(65536);

// Reading with the digest verified, as every received message is read.
void BM_MessageParse(benchmark::State& state) {
  prepare();
  QoString text;
  // Written once, outside the loop, so that only parsing is timed.
  vtbench::sampleMessage(static_cast<size_t>(state.range(0))).toString(text);
  for (auto _ : state) {
    Message m;
    m.fromString(text.c_str());
    benchmark::DoNotOptimize(m.digestState.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  // Every iteration parses the same text, so its length times the iterations gives the bytes read.
  state.SetBytesProcessed(state.iterations() * text.length());
}
BENCHMARK(BM_MessageParse)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace
