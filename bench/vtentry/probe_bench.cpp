#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/vorteltalk/bench_runtime.h"
#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/library/entry_points.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/command_line.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/utils/vt_utils.h"

namespace {

using QvObjects::QoString;

using vtbench::useTemporaryRuntime;

// A probe of this process's own background thread through the mailslots:
// the thread takes one datagram per pass and rests up to 100 ms between
// passes, so this measures how long an asker waits for an answer.
void BM_ProbeRoundTrip(benchmark::State& state) {
  useTemporaryRuntime();
  // The context is made by hand, without starting the library.
  QvObjects::installLibraryHooks();
  QvObjects::openPingStream("benchprobe-1.0");
  auto* context = new QvObjects::VortelTalkContext("benchprobe-1.0");
  QvObjects::setCurrentContext(context);
  while (context->getThread()->getEndpointName().isEmpty()) QvObjects::sleepMs(1);
  for (auto _ : state) {
    const QoString answer = QvObjects::VortelTalk::ping("benchprobe-1.0", "STATUS", 10);
    if (answer != "IDLE") state.SkipWithError(answer.c_str());
  }
  QvObjects::setCurrentContext(nullptr);
  QvObjects::deleteProcessStream();
}
BENCHMARK(BM_ProbeRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(20);

std::string makeTree(int lines) {
  std::string tree;
  for (int i = 0; i < lines; ++i) {
    tree += "/app/section" + std::to_string(i % 7) + "/key" + std::to_string(i) + ";" + (i % 5 == 0 ? "1" : "0") +
            ";Label " + std::to_string(i) + ";value " + std::to_string(i) + ";\n";
  }
  return tree;
}

void BM_DiagnosticsReport(benchmark::State& state) {
  const std::string tree = makeTree(static_cast<int>(state.range(0)));
  QoString out;
  for (auto _ : state) {
    QvObjects::VortelTalkUtils::formatDiagnosticsReport(tree.c_str(), out);
    benchmark::DoNotOptimize(out.c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(tree.size()));
}
BENCHMARK(BM_DiagnosticsReport)->Arg(100)->Arg(10000);

// An installed-application registry of n records, none of them running.
class BenchConnector : public QvObjects::VortelTalkConnector {
 public:
  explicit BenchConnector(int records) : VortelTalkConnector("benchowner-1.0"), records_(records) {}
  QoString name() override { return QoString("BENCH"); }
  bool loadLists(QvObjects::VTConnectorAppInfoList* list, QvObjects::QoVector<QoString>* groups) override {
    for (int i = 0; i < records_; ++i) {
      auto* record = new QvObjects::VTConnectorAppInfo;
      const std::string n = std::to_string(i);
      record->specifier = ("benchapp" + n + "-1.0").c_str();
      record->path = ("/opt/bench/app" + n + "/app" + n).c_str();
      record->displayName = ("Bench Application " + n).c_str();
      record->bundleIdentifier = ("example.bench.app" + n).c_str();
      record->executableBasename = ("app" + n).c_str();
      list->addIfAbsent(record);
    }
    groups->push(new QoString("suite/1/benchapp0-1.0"));
    return true;
  }

 private:
  int records_;
};

// The registry's diagnostics over n records (the connector section of a
// probe); the time per record stays flat when the report is linear.
void BM_ConnectorDiagnostics(benchmark::State& state) {
  useTemporaryRuntime();
  const int records = static_cast<int>(state.range(0));
  BenchConnector connector(records);
  if (connector.count() != records) state.SkipWithError("the records did not load");
  for (auto _ : state) {
    QoString out;
    connector.getDiagnostics(out, "");
    benchmark::DoNotOptimize(out.c_str());
  }
  QvObjects::deleteProcessStream();
  state.SetItemsProcessed(state.iterations() * records);
  state.SetComplexityN(records);
}
BENCHMARK(BM_ConnectorDiagnostics)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_Tokenize(benchmark::State& state) {
  const std::string line = "-specifier tqleditor-7.0 -nostartupscreen -instance 2 \"C:/Photos/a b.jpg\" 'x';y:z=w";
  for (auto _ : state) {
    std::vector<QoString> tokens;
    benchmark::DoNotOptimize(QvObjects::VortelTalkUtils::tokenize(line.c_str(), tokens));
  }
}
BENCHMARK(BM_Tokenize);

// Writing launch arguments into a command line and splitting it again.
void BM_CommandLineRoundTrip(benchmark::State& state) {
  const std::vector<std::string> args = {"-specifier", "tqleditor-7.0", "-nostartupscreen",
                                         "a file.jpg", "say \"hi\"",    "c:\\dir with blanks\\"};
  for (auto _ : state) {
    QoString line;
    for (const std::string& arg : args) QvObjects::appendCommandLineArgument(line, arg.c_str());
    benchmark::DoNotOptimize(QvObjects::splitCommandLineArguments(line.c_str()));
  }
}
BENCHMARK(BM_CommandLineRoundTrip);

}  // namespace
