#include <benchmark/benchmark.h>

#include <string>

#include "vorteltalk/message/message.h"
#include "vorteltalk/system/ids.h"

namespace {

using QvObjects::QoString;
using Message = QvObjects::Message;

Message sample(size_t bodySize) {
  Message m;
  m.target = "tqleditor-7.0";
  m.sender = "tqllauncher-7.0";
  m.responseRequest = "Result Processed";
  m.serialNumber = 42;
  m.setHeader("Command", "FWDMESSAGES");
  m.body = std::string(bodySize, 's').c_str();
  return m;
}

void prepare() { QvObjects::setPlatformIds("BENCH", "B3NCHK3Y"); }

// Signed wire text, as every send makes it.
void BM_MessageWrite(benchmark::State& state) {
  prepare();
  const Message m = sample(static_cast<size_t>(state.range(0)));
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
  sample(static_cast<size_t>(state.range(0))).toString(text);
  for (auto _ : state) {
    Message m;
    m.fromString(text.c_str());
    benchmark::DoNotOptimize(m.digestState.c_str());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * text.length());
}
BENCHMARK(BM_MessageParse)->Arg(64)->Arg(4096)->Arg(65536);

}  // namespace
