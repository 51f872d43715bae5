// Load time of a 20,000-entry dictionary in text and binary form (to its
// first lookup, and reading every entry), and translations per second, beside
// GNU gettext (a .mo made by msgfmt, read with dgettext) and Qt's QTranslator
// (a .qm made by lrelease), all from the same entries.
//
// With --summary it prints only the comparison rows (tab-separated, "ROW"
// first): each side measured in turn, round after round, on the same work,
// and the medians of the rounds compared. The first lookup is timed at
// 1,000, 20,000 and 200,000 entries, so that both the fixed cost of a load
// and its growth show.
#include <benchmark/benchmark.h>
#include <libintl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>
#include <QTranslator>
#include <algorithm>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "dictionary/hash_chains.h"
#include "dictionary/loquary_dictionary.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 20000;  // the Google Benchmark rows and the translation rows
constexpr const char* kDomain = "loquarybench";
constexpr const char* kContext = "bench";

// Runs a program with an argument vector; true when it exits with 0.
bool runProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string findProgram(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (c.find('/') != std::string::npos) {
      if (access(c.c_str(), X_OK) == 0) return c;
      continue;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const std::string full = dir + "/" + c;
      if (access(full.c_str(), X_OK) == 0) return full;
    }
  }
  return {};
}

// A fixture: `entries` entries and every file made from them, in a private
// temporary folder that is removed at exit.
struct Corpus {
  int entries;
  std::vector<std::string> keys;      // "/Bench/Group7/Key123"
  std::vector<std::string> values;    // UTF-8
  std::vector<std::string> requests;  // "$$$" + key + "=" + default
  fs::path folder;
  std::string textFile, binaryFile, moFile, qmFile;
  std::string moProblem, qmProblem;

  explicit Corpus(int count) : entries(count) {
    // Keys shaped like the launcher's: a group and a name of a few words.
    static const char* const kWords[] = {
        "Welcome",  "Screen",  "Launcher", "Organizer", "Editor",  "Photo",  "Album",   "Sign",    "In",   "Out",
        "Account",  "Button",  "Caption",  "Title",     "Message", "Error",  "Warning", "Missing", "File", "Folder",
        "Download", "Content", "Kit",      "Pod",       "Snack",   "Start",  "Up",      "Choice",  "Open", "Close",
        "Cancel",   "Ok",      "Help",     "Tutorial",  "Update",  "Notice", "Browser", "Link",    "Text", "Label",
    };
    constexpr size_t kWordCount = sizeof kWords / sizeof kWords[0];
    uint32_t seed = 12345;
    auto word = [&]() {
      seed = seed * 1103515245u + 12345u;
      return std::string(kWords[(seed >> 16) % kWordCount]);
    };
    for (int i = 0; i < entries; ++i) {
      keys.push_back("/" + word() + word() + "/" + word() + word() + word() + std::to_string(i));
      values.push_back(
          "\xC3\x9C"
          "bersetzung Nummer " +
          std::to_string(i) + " mit etwas l\xC3\xA4ngerem Text");
      requests.push_back("$$$" + keys.back() + "=Default text " + std::to_string(i));
    }
    std::string pattern = (fs::temp_directory_path() / "loquary-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    writeDictionaries();
    writeMo();
    writeQm();
  }
  ~Corpus() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  void writeDictionaries() {
    // Build the text file as UTF-16 with its mark, then let the library
    // write the binary form of the same entries.
    std::u16string text;
    for (int i = 0; i < entries; ++i) {
      const QString value = QString::fromUtf8(values[i]);
      text.push_back(u'"');
      text.append(keys[i].begin(), keys[i].end());
      text.push_back(u'=');
      text += std::u16string(reinterpret_cast<const char16_t*>(value.utf16()), value.size());
      text += u"\"\r\n";
    }
    textFile = (folder / "loquary.dct").string();
    std::ofstream out(textFile, std::ios::binary);
    out.write("\xFF\xFE", 2);
    for (char16_t u : text) {
      const char b[2] = {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
      out.write(b, 2);
    }
    out.close();
    vandrel::LoquaryDictionary d;
    std::ifstream in(textFile, std::ios::binary);
    d.Load(in);
    binaryFile = (folder / "loquary-binary.dct").string();
    std::ofstream bin(binaryFile, std::ios::binary);
    d.Write(bin, true, nullptr);
  }

  void writeMo() {
    const std::string msgfmt = findProgram({"msgfmt"});
    if (msgfmt.empty()) {
      moProblem = "msgfmt not found (Debian package gettext)";
      return;
    }
    const fs::path po = folder / "bench.po";
    std::ofstream out(po);
    out << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n";
    for (int i = 0; i < entries; ++i) out << "msgid \"" << keys[i] << "\"\nmsgstr \"" << values[i] << "\"\n\n";
    out.close();
    const fs::path messages = folder / "locale" / "xx" / "LC_MESSAGES";
    fs::create_directories(messages);
    moFile = (messages / (std::string(kDomain) + ".mo")).string();
    if (!runProgram({msgfmt, "-o", moFile, po.string()})) moProblem = "msgfmt failed";
  }

  void writeQm() {
    const std::string lrelease = findProgram({"/usr/lib/qt6/bin/lrelease", "lrelease6", "lrelease"});
    if (lrelease.empty()) {
      qmProblem = "lrelease not found (Debian package qt6-l10n-tools)";
      return;
    }
    const fs::path ts = folder / "bench.ts";
    std::ofstream out(ts);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\" language=\"de_DE\">\n"
        << "<context>\n<name>" << kContext << "</name>\n";
    for (int i = 0; i < entries; ++i) {
      out << "<message><source>" << keys[i] << "</source><translation>" << values[i] << "</translation></message>\n";
    }
    out << "</context>\n</TS>\n";
    out.close();
    qmFile = (folder / "bench.qm").string();
    if (!runProgram({lrelease, "-silent", ts.string(), "-qm", qmFile})) qmProblem = "lrelease failed";
  }
};

Corpus& corpus() {
  static Corpus c(kEntries);
  return c;
}

// Through a stream, as the launcher loads it today.
void loadFile(vandrel::LoquaryDictionary& d, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  d.Load(in);
}

// Translates a request and copies its text out, as the launcher does.
void translateOne(const vandrel::LoquaryDictionary& d, const std::string& request, std::u16string& buffer) {
  const vandrel::LoquaryString s = d.Translate(request.c_str(), nullptr);
  const unsigned n = s.BufferLength();
  if (n > buffer.size()) buffer.resize(n);
  s.CopyTo(buffer.data(), n, false);
  benchmark::DoNotOptimize(buffer.data());
}

// Loading a dictionary and then reading its first entry, or every entry;
// the same work as the gettext and QTranslator rows of the same names.
void loadAndRead(benchmark::State& state, const std::string& file, bool everyEntry) {
  const Corpus& c = corpus();
  std::u16string buffer(256, u'\0');
  for (auto _ : state) {
    vandrel::LoquaryDictionary d;
    loadFile(d, file);
    if (d.Count() != kEntries) state.SkipWithError("dictionary did not load");
    if (!everyEntry) {
      translateOne(d, c.requests[0], buffer);
      continue;
    }
    for (const std::string& request : c.requests) translateOne(d, request, buffer);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

// The file mapped and its block read where it lies.
void loadMappedAndRead(benchmark::State& state, bool everyEntry) {
  const Corpus& c = corpus();
  std::u16string buffer(256, u'\0');
  for (auto _ : state) {
    vandrel::LoquaryDictionary d;
    d.LoadFile(c.binaryFile.c_str());
    if (d.Count() != kEntries) state.SkipWithError("dictionary did not load");
    if (!everyEntry) {
      translateOne(d, c.requests[0], buffer);
      continue;
    }
    for (const std::string& request : c.requests) translateOne(d, request, buffer);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_DictionaryLoadToFirstLookupText(benchmark::State& state) { loadAndRead(state, corpus().textFile, false); }
void BM_DictionaryLoadFileToFirstLookupBinary(benchmark::State& state) { loadMappedAndRead(state, false); }
void BM_DictionaryLoadFileAndReadEveryEntryBinary(benchmark::State& state) { loadMappedAndRead(state, true); }
void BM_DictionaryLoadToFirstLookupBinary(benchmark::State& state) { loadAndRead(state, corpus().binaryFile, false); }
void BM_DictionaryLoadAndReadEveryEntryText(benchmark::State& state) { loadAndRead(state, corpus().textFile, true); }
void BM_DictionaryLoadAndReadEveryEntryBinary(benchmark::State& state) {
  loadAndRead(state, corpus().binaryFile, true);
}

// Translates every request once per iteration; the launcher copies each text
// out, so the copy is part of the work.
void translateAll(benchmark::State& state, const std::string& file) {
  const Corpus& c = corpus();
  vandrel::LoquaryDictionary d;
  loadFile(d, file);
  std::u16string buffer(256, u'\0');
  for (auto _ : state) {
    for (const std::string& request : c.requests) translateOne(d, request, buffer);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  // How far the keys spread over the 1021 buckets of the format's hash.
  std::set<uint32_t> buckets;
  for (const std::string& key : c.keys) buckets.insert(vandrel_private::HashKeyBytes(key));
  state.counters["buckets"] = static_cast<double>(buckets.size());
}

void BM_DictionaryTranslateHashForm(benchmark::State& state) { translateAll(state, corpus().textFile); }
void BM_DictionaryTranslateByteRunForm(benchmark::State& state) { translateAll(state, corpus().binaryFile); }

void BM_DictionaryTranslateMissing(benchmark::State& state) {
  const Corpus& c = corpus();
  vandrel::LoquaryDictionary d;
  loadFile(d, c.textFile);
  for (auto _ : state) {
    for (int i = 0; i < kEntries; ++i) {
      benchmark::DoNotOptimize(d.Translate("$$$/Not/There=Default text", nullptr));
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

bool gettextReady(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.moProblem.empty()) {
    state.SkipWithError(c.moProblem.c_str());
    return false;
  }
  return true;
}

// gettext keeps every catalogue it opened, so each load opens the same .mo
// under a new domain name. The serial goes on over every run of the process
// (repetitions included): a name is never bound twice.
int gettextSerial = 0;

void gettextLoadAndRead(benchmark::State& state, bool everyEntry) {
  if (!gettextReady(state)) return;
  const Corpus& c = corpus();
  const fs::path localeDir = fs::path(c.moFile).parent_path().parent_path().parent_path();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string domain = "loadbench" + std::to_string(gettextSerial++);
    const fs::path link = fs::path(c.moFile).parent_path() / (domain + ".mo");
    fs::create_symlink(c.moFile, link);
    state.ResumeTiming();
    bindtextdomain(domain.c_str(), localeDir.c_str());
    const char* first = dgettext(domain.c_str(), c.keys[0].c_str());
    if (first == c.keys[0].c_str()) state.SkipWithError("gettext did not translate");
    benchmark::DoNotOptimize(first);
    if (everyEntry) {
      for (const std::string& key : c.keys) benchmark::DoNotOptimize(dgettext(domain.c_str(), key.c_str()));
    }
    state.PauseTiming();
    // The catalogue stays open in gettext; its link is no longer needed.
    fs::remove(link);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_GettextLoadToFirstLookup(benchmark::State& state) { gettextLoadAndRead(state, false); }
void BM_GettextLoadAndReadEveryEntry(benchmark::State& state) { gettextLoadAndRead(state, true); }

void BM_GettextTranslate(benchmark::State& state) {
  if (!gettextReady(state)) return;
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::string& key : c.keys) benchmark::DoNotOptimize(dgettext(kDomain, key.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

bool qtReady(benchmark::State& state) {
  const Corpus& c = corpus();
  if (!c.qmProblem.empty()) {
    state.SkipWithError(c.qmProblem.c_str());
    return false;
  }
  return true;
}

void qtLoadAndRead(benchmark::State& state, bool everyEntry) {
  if (!qtReady(state)) return;
  const Corpus& c = corpus();
  const QString path = QString::fromStdString(c.qmFile);
  for (auto _ : state) {
    QTranslator t;
    if (!t.load(path)) state.SkipWithError("QTranslator did not load");
    if (t.translate(kContext, c.keys[0].c_str()).isEmpty()) state.SkipWithError("QTranslator did not translate");
    if (everyEntry) {
      for (const std::string& key : c.keys) benchmark::DoNotOptimize(t.translate(kContext, key.c_str()));
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

void BM_QTranslatorLoadToFirstLookup(benchmark::State& state) { qtLoadAndRead(state, false); }
void BM_QTranslatorLoadAndReadEveryEntry(benchmark::State& state) { qtLoadAndRead(state, true); }

void BM_QTranslatorTranslate(benchmark::State& state) {
  if (!qtReady(state)) return;
  const Corpus& c = corpus();
  QTranslator t;
  if (!t.load(QString::fromStdString(c.qmFile))) {
    state.SkipWithError("QTranslator did not load");
    return;
  }
  if (t.translate(kContext, c.keys[1].c_str()).isEmpty()) state.SkipWithError("QTranslator did not translate");
  for (auto _ : state) {
    for (const std::string& key : c.keys) benchmark::DoNotOptimize(t.translate(kContext, key.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}

BENCHMARK(BM_DictionaryLoadToFirstLookupText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryLoadToFirstLookupBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryLoadFileToFirstLookupBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GettextLoadToFirstLookup)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_QTranslatorLoadToFirstLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryLoadAndReadEveryEntryText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryLoadAndReadEveryEntryBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryLoadFileAndReadEveryEntryBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GettextLoadAndReadEveryEntry)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_QTranslatorLoadAndReadEveryEntry)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryTranslateHashForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryTranslateByteRunForm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryTranslateMissing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GettextTranslate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QTranslatorTranslate)->Unit(benchmark::kMillisecond);

// The summary: every side of a comparison measured in turn within each
// round, the median of the rounds kept.
constexpr int kRounds = 15;
constexpr int kLoadsPerRound = 20;

using benchsupport::median;

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Seconds of this thread's processor time (user and system: page faults and
// unmapping count) that `work` takes, run `times` times after `prepare`
// (untimed). Processor time rather than elapsed time: on a shared machine
// the waits for a processor would swamp the differences measured here.
double timed(int times, const std::function<void()>& prepare, const std::function<void()>& work,
             const std::function<void()>& finish) {
  if (prepare) prepare();
  const double start = threadSeconds();
  for (int i = 0; i < times; ++i) work();
  const double took = threadSeconds() - start;
  if (finish) finish();
  return took / times;
}

struct Side {
  std::string name;
  std::string problem;  // why it cannot run; empty when it can
  std::function<void()> prepare;
  std::function<void()> work;
  std::function<void()> finish;
  std::vector<double> seconds;
};

void printRow(const std::string& path, const Side& ours, const Side& peer, double scale, const char* unit,
              const char* goal) {
  const double mine = median(ours.seconds) * scale;
  if (!peer.problem.empty()) {
    std::printf("ROW\t%s\t%.1f %s\t%s\tn/a (%s)\tn/a\t%s\n", path.c_str(), mine, unit, peer.name.c_str(),
                peer.problem.c_str(), goal);
    return;
  }
  const double theirs = median(peer.seconds) * scale;
  std::printf("ROW\t%s\t%.1f %s\t%s\t%.1f %s\t%.2f\t%s\n", path.c_str(), mine, unit, peer.name.c_str(), theirs, unit,
              mine / theirs, goal);
}

void runRounds(std::vector<Side*> sides, int times) {
  for (int round = 0; round < kRounds; ++round) {
    for (Side* side : sides) {
      if (side->problem.empty()) side->seconds.push_back(timed(times, side->prepare, side->work, side->finish));
    }
    // Each round starts with the next side, so no side always runs first.
    std::rotate(sides.begin(), sides.begin() + 1, sides.end());
  }
}

// With thousands separators: "20,000".
std::string grouped(int n) {
  std::string digits = std::to_string(n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// Time to the first lookup: load the file and translate one request. What
// was loaded stays until the batch ends (untimed), as gettext keeps its
// catalogues: the time to put a dictionary away is not part of the way to
// its first answer.
void firstLookupRows(const Corpus& c, const char* gettextGoal, const char* qtGoal) {
  std::u16string buffer(256, u'\0');
  const fs::path localeDir = fs::path(c.moFile).parent_path().parent_path().parent_path();
  std::vector<std::unique_ptr<vandrel::LoquaryDictionary>> dictionaries;
  Side oursLoad{"ours",
                "",
                nullptr,
                [&] {
                  dictionaries.push_back(std::make_unique<vandrel::LoquaryDictionary>());
                  dictionaries.back()->LoadFile(c.binaryFile.c_str());
                  translateOne(*dictionaries.back(), c.requests[0], buffer);
                },
                [&] { dictionaries.clear(); },
                {}};
  // gettext keeps every catalogue: each load gets a domain of its own,
  // linked to the same file before the timing starts.
  std::vector<std::string> domains;
  Side gettextLoad{"gettext",
                   c.moProblem,
                   [&] {
                     domains.clear();
                     for (int i = 0; i < kLoadsPerRound; ++i) {
                       domains.push_back("summary" + std::to_string(gettextSerial++));
                       fs::create_symlink(c.moFile, fs::path(c.moFile).parent_path() / (domains.back() + ".mo"));
                     }
                   },
                   [&, next = size_t{0}]() mutable {
                     const std::string& domain = domains[next++ % domains.size()];
                     bindtextdomain(domain.c_str(), localeDir.c_str());
                     benchmark::DoNotOptimize(dgettext(domain.c_str(), c.keys[0].c_str()));
                   },
                   [&] {
                     for (const std::string& domain : domains) {
                       fs::remove(fs::path(c.moFile).parent_path() / (domain + ".mo"));
                     }
                   },
                   {}};
  const QString qmPath = QString::fromStdString(c.qmFile);
  std::vector<std::unique_ptr<QTranslator>> translators;
  Side qtLoad{"QTranslator",
              c.qmProblem,
              nullptr,
              [&] {
                translators.push_back(std::make_unique<QTranslator>());
                if (translators.back()->load(qmPath)) {
                  benchmark::DoNotOptimize(translators.back()->translate(kContext, c.keys[0].c_str()));
                }
              },
              [&] { translators.clear(); },
              {}};
  runRounds({&oursLoad, &gettextLoad, &qtLoad}, kLoadsPerRound);

  const std::string load = "dictionary first lookup (" + grouped(c.entries) + " entries, binary file)";
  printRow(load, oursLoad, gettextLoad, 1e6, "us", gettextGoal);
  printRow(load, oursLoad, qtLoad, 1e6, "us", qtGoal);
}

int runSummary() {
  {
    const Corpus small(1000);
    firstLookupRows(small, "at most 1.0", "at most 1.0");
  }
  firstLookupRows(corpus(), "at most 1.0", "at most 1.0");
  {
    const Corpus large(200000);
    firstLookupRows(large, "-", "at most 1.0");
  }

  const Corpus& c = corpus();
  std::u16string buffer(256, u'\0');
  // Translation: every key once, the text copied out.
  vandrel::LoquaryDictionary loaded;
  loaded.LoadFile(c.binaryFile.c_str());
  Side oursTranslate{"ours",
                     "",
                     nullptr,
                     [&] {
                       for (const std::string& request : c.requests) translateOne(loaded, request, buffer);
                     },
                     nullptr,
                     {}};
  Side gettextTranslate{"gettext",
                        c.moProblem,
                        nullptr,
                        [&] {
                          for (const std::string& key : c.keys)
                            benchmark::DoNotOptimize(dgettext(kDomain, key.c_str()));
                        },
                        nullptr,
                        {}};
  QTranslator translator;
  if (c.qmProblem.empty() && !translator.load(QString::fromStdString(c.qmFile))) std::abort();
  Side qtTranslate{"QTranslator",
                   c.qmProblem,
                   nullptr,
                   [&] {
                     for (const std::string& key : c.keys) {
                       benchmark::DoNotOptimize(translator.translate(kContext, key.c_str()));
                     }
                   },
                   nullptr,
                   {}};
  runRounds({&oursTranslate, &gettextTranslate, &qtTranslate}, 1);

  const std::string translate = "dictionary translation (20,000 keys)";
  printRow(translate, oursTranslate, gettextTranslate, 1e9 / kEntries, "ns/lookup", "at most 0.8");
  printRow(translate, oursTranslate, qtTranslate, 1e9 / kEntries, "ns/lookup", "at most 0.8");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // gettext ignores LANGUAGE under the plain "C" locale, not under C.UTF-8.
  std::setlocale(LC_ALL, "C.UTF-8");
  setenv("LANGUAGE", "xx", 1);
  const Corpus& c = corpus();
  if (c.moProblem.empty()) {
    bindtextdomain(kDomain, fs::path(c.moFile).parent_path().parent_path().parent_path().c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
  }
  if (argc == 2 && std::strcmp(argv[1], "--summary") == 0) return runSummary();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
