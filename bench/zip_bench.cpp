// Content kits unpacked as the launcher unpacks them (kits of 100, 1,000
// and 10,000 small files in folders, and one of one 32 MiB file), beside the
// same archives unpacked by the unzip program and by bsdtar -xf (when
// installed), and beside the same compressed bytes inflated by zlib alone,
// in memory, with their CRC, as the floor. And name lookups: every name of
// an archive of 10,000 and of 60,000 entries looked up, beside a plain
// listing of every entry of the same archive.
//
// With --summary it prints only one ROW line per comparison (path, ours,
// peer or floor, their figure, ratio of times, goal), timing both sides
// alternately on the same work, as medians of several rounds; a row whose
// peer is not installed says it was skipped.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "bench/bench_support.h"
#include "bench/summary_main.h"
#include "launcher/content/content_kits.h"
#include "zipreader/zip_archive.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Archive {
  std::string path;
  int64_t uncompressedBytes = 0;
  // Each entry's raw deflate stream and its inflated size.
  std::vector<std::pair<std::vector<uint8_t>, size_t>> streams;
};

std::string pseudoText(size_t size, unsigned seed) {
  static const char* words[] = {"frame",   "theme",  "border", "layer", "photo",      "style", "shape", "effect",
                                "graphic", "filter", "layout", "text",  "background", "pod",   "kit",   "album"};
  std::string out;
  unsigned state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += words[(state >> 16) % 16];
    out += (state & 0x100) ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

void addEntry(zipFile zip, const std::string& name, const std::string& data, bool folder) {
  zip_fileinfo info{};
  info.dosDate = 0x36CF6400;
  info.external_fa = folder ? ((040755u << 16) | 0x10) : (0100644u << 16);
  zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, folder ? 0 : Z_DEFLATED,
                      folder ? 0 : Z_DEFAULT_COMPRESSION);
  if (!data.empty()) zipWriteInFileInZip(zip, data.data(), unsigned(data.size()));
  zipCloseFileInZip(zip);
}

void readStreams(Archive& archive) {
  unzFile unz = unzOpen64(archive.path.c_str());
  for (int r = unzGoToFirstFile(unz); r == UNZ_OK; r = unzGoToNextFile(unz)) {
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(unz, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (info.compression_method != Z_DEFLATED) continue;
    int method = 0, level = 0;
    unzOpenCurrentFile2(unz, &method, &level, 1);
    std::vector<uint8_t> raw(info.compressed_size);
    unzReadCurrentFile(unz, raw.data(), unsigned(raw.size()));
    unzCloseCurrentFile(unz);
    archive.streams.emplace_back(std::move(raw), size_t(info.uncompressed_size));
    archive.uncompressedBytes += int64_t(info.uncompressed_size);
  }
  unzClose(unz);
}

// A private folder for the archives and the output, removed at exit with
// all it holds.
class WorkFolder {
 public:
  WorkFolder() : path_(fs::temp_directory_path().string() + "/zip-bench-XXXXXX") {
    if (mkdtemp(path_.data()) == nullptr) std::abort();
  }
  ~WorkFolder() {
    std::error_code error;
    fs::remove_all(path_, error);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& workFolder() {
  static const WorkFolder folder;
  return folder.path();
}

// A kit of small files in folders of 100, each folder listed first, as a
// content kit holds them.
Archive smallFiles(int count) {
  Archive a;
  a.path = workFolder() + "/small-" + std::to_string(count) + ".zip";
  zipFile zip = zipOpen64(a.path.c_str(), 0);
  for (int i = 0; i < count; ++i) {
    const std::string folder = "folder" + std::to_string(i / 100) + "/";
    if (i % 100 == 0) addEntry(zip, folder, "", true);
    addEntry(zip, folder + "item" + std::to_string(i % 100) + ".txt", pseudoText(2048, unsigned(i)), false);
  }
  zipClose(zip, nullptr);
  readStreams(a);
  return a;
}

const Archive& smallFilesKit(int count) {
  static std::map<int, Archive> archives;
  auto found = archives.find(count);
  if (found == archives.end()) found = archives.emplace(count, smallFiles(count)).first;
  return found->second;
}

const Archive& oneLargeFile() {
  static const Archive archive = [] {
    Archive a;
    a.path = workFolder() + "/large.zip";
    zipFile zip = zipOpen64(a.path.c_str(), 0);
    addEntry(zip, "large.bin", pseudoText(32 << 20, 7), false);
    zipClose(zip, nullptr);
    readStreams(a);
    return a;
  }();
  return archive;
}

// An archive of many tiny entries, for looking names up.
struct NamedArchive {
  std::string path;
  std::vector<std::u16string> names;
};

const NamedArchive& manyNames(int count) {
  static std::map<int, NamedArchive> archives;
  auto found = archives.find(count);
  if (found != archives.end()) return found->second;
  NamedArchive a;
  a.path = workFolder() + "/names-" + std::to_string(count) + ".zip";
  zipFile zip = zipOpen64(a.path.c_str(), 0);
  for (int i = 0; i < count; ++i) {
    const std::string name = "folder" + std::to_string(i / 100) + "/item" + std::to_string(i % 100) + ".txt";
    addEntry(zip, name, "entry " + std::to_string(i), false);
    a.names.emplace_back(name.begin(), name.end());
  }
  zipClose(zip, nullptr);
  return archives.emplace(count, std::move(a)).first->second;
}

std::string freshOutput() {
  const std::string out = workFolder() + "/out";
  fs::remove_all(out);
  fs::create_directories(out);
  return out;
}

// A fresh content root holding the archive as its one kit, not unpacked
// yet: the root's path with "/" at the end.
std::string freshContentRoot(const Archive& archive) {
  const std::string root = freshOutput() + "/";
  const std::string kits = root + "Locale/en_us/Kits/";
  fs::create_directories(kits);
  std::error_code error;
  fs::create_hard_link(archive.path, kits + "Kit.zip", error);
  if (error) fs::copy_file(archive.path, kits + "Kit.zip");
  return root;
}

// The kit unpacked as the launcher unpacks it at the welcome screen.
bool installKit(const std::string& root) {
  const std::u16string root16(root.begin(), root.end());
  return InstallContentKits(root16, true) && fs::exists(root + "Locale/en_us/Kits/Kit.zip.upk");
}

struct Peer {
  const char* name;
  const char* program;
  // The arguments after the program: the archive and the output folder.
  std::vector<std::string> (*arguments)(const std::string& archive, const std::string& out);
};

const Peer kUnzip = {"unzip", "/usr/bin/unzip", [](const std::string& archive, const std::string& out) {
                       return std::vector<std::string>{"-qq", "-o", archive, "-d", out};
                     }};
const Peer kBsdtar = {"bsdtar -xf", "/usr/bin/bsdtar", [](const std::string& archive, const std::string& out) {
                        return std::vector<std::string>{"-xf", archive, "-C", out};
                      }};

bool installed(const Peer& peer) { return access(peer.program, X_OK) == 0; }

bool runPeer(const Peer& peer, const Archive& archive, const std::string& out) {
  std::vector<std::string> arguments = peer.arguments(archive.path, out);
  std::vector<char*> argv{const_cast<char*>(peer.program)};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = 0;
  return posix_spawn(&pid, peer.program, nullptr, nullptr, argv.data(), environ) == 0 &&
         waitpid(pid, &status, 0) == pid && status == 0;
}

// Inflates every stream into the output and takes its CRC, as any reader
// that checks its data must.
void inflateOnce(const Archive& archive, std::vector<uint8_t>& output) {
  for (const auto& [raw, size] : archive.streams) {
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = const_cast<uint8_t*>(raw.data());
    stream.avail_in = uInt(raw.size());
    stream.next_out = output.data();
    stream.avail_out = uInt(size);
    inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    benchmark::DoNotOptimize(crc32_z(0, output.data(), size));
  }
}

// An output buffer for the largest stream, made and touched beforehand so
// that its allocation and page faults do not count against the floor.
std::vector<uint8_t> floorOutput(const Archive& archive) {
  size_t largest = 0;
  for (const auto& stream : archive.streams) largest = std::max(largest, stream.second);
  return std::vector<uint8_t>(largest, 1);
}

// Every name of the archive looked up, on a fresh opening (the lookups'
// index is made on the first); false when one was not found where it is.
bool lookUpEveryName(const NamedArchive& archive) {
  const std::u16string path(archive.path.begin(), archive.path.end());
  ZipHandle* handle = openZipArchive(path.c_str(), 0, zipFromFileName);
  if (handle == nullptr) return false;
  bool good = true;
  ZipEntry entry;
  int index = -1;
  for (size_t i = 0; i < archive.names.size(); ++i) {
    if (findZipEntry(handle, archive.names[i].c_str(), false, index, entry) != zipresult::success || index != int(i)) {
      good = false;
    }
  }
  closeZipArchive(handle);
  return good;
}

// The floor of the lookups: every entry listed by its index, on a fresh
// opening.
bool listEveryEntry(const NamedArchive& archive) {
  const std::u16string path(archive.path.begin(), archive.path.end());
  ZipHandle* handle = openZipArchive(path.c_str(), 0, zipFromFileName);
  if (handle == nullptr) return false;
  bool good = true;
  ZipEntry entry;
  for (size_t i = 0; i < archive.names.size(); ++i) {
    if (getZipEntry(handle, int(i), entry) != zipresult::success) good = false;
  }
  closeZipArchive(handle);
  return good;
}

void extractWithKits(benchmark::State& state, const Archive& archive) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string root = freshContentRoot(archive);
    state.ResumeTiming();
    if (!installKit(root)) state.SkipWithError("kit installation failed");
  }
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void extractWithPeer(benchmark::State& state, const Peer& peer, const Archive& archive) {
  if (!installed(peer)) {
    state.SkipWithError((std::string(peer.program) + " is not installed").c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = freshOutput();
    state.ResumeTiming();
    if (!runPeer(peer, archive, out)) state.SkipWithError("the peer failed");
  }
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void inflateFloor(benchmark::State& state, const Archive& archive) {
  std::vector<uint8_t> output = floorOutput(archive);
  for (auto _ : state) inflateOnce(archive, output);
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void BM_KitSmallFiles(benchmark::State& state) { extractWithKits(state, smallFilesKit(int(state.range(0)))); }
void BM_UnzipSmallFiles(benchmark::State& state) { extractWithPeer(state, kUnzip, smallFilesKit(int(state.range(0)))); }
void BM_BsdtarSmallFiles(benchmark::State& state) {
  extractWithPeer(state, kBsdtar, smallFilesKit(int(state.range(0))));
}
void BM_KitLargeFile(benchmark::State& state) { extractWithKits(state, oneLargeFile()); }
void BM_UnzipLargeFile(benchmark::State& state) { extractWithPeer(state, kUnzip, oneLargeFile()); }
void BM_BsdtarLargeFile(benchmark::State& state) { extractWithPeer(state, kBsdtar, oneLargeFile()); }
void BM_InflateFloorLargeFile(benchmark::State& state) { inflateFloor(state, oneLargeFile()); }
void BM_LookUpEveryName(benchmark::State& state) {
  const NamedArchive& archive = manyNames(int(state.range(0)));
  for (auto _ : state) {
    if (!lookUpEveryName(archive)) state.SkipWithError("a lookup failed");
  }
}
void BM_ListEveryEntry(benchmark::State& state) {
  const NamedArchive& archive = manyNames(int(state.range(0)));
  for (auto _ : state) {
    if (!listEveryEntry(archive)) state.SkipWithError("a listing failed");
  }
}

BENCHMARK(BM_KitSmallFiles)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipSmallFiles)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BsdtarSmallFiles)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KitLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BsdtarLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateFloorLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LookUpEveryName)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListEveryEntry)->Arg(10000)->Arg(60000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One timed side of a comparison: the work alone, with its preparation
// (a fresh output folder) left out of the time. False when the work failed.
using Side = std::function<bool(double& milliseconds)>;

using benchsupport::median;

template <typename Work>
bool timed(double& milliseconds, Work work) {
  const auto start = std::chrono::steady_clock::now();
  const bool good = work();
  milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return good;
}

Side kitSide(const Archive& archive) {
  return [&archive](double& milliseconds) {
    const std::string root = freshContentRoot(archive);
    return timed(milliseconds, [&] { return installKit(root); });
  };
}

Side peerSide(const Peer& peer, const Archive& archive) {
  return [&peer, &archive](double& milliseconds) {
    const std::string out = freshOutput();
    return timed(milliseconds, [&] { return runPeer(peer, archive, out); });
  };
}

Side inflateSide(const Archive& archive) {
  auto output = std::make_shared<std::vector<uint8_t>>(floorOutput(archive));
  return [&archive, output](double& milliseconds) {
    return timed(milliseconds, [&] {
      inflateOnce(archive, *output);
      return true;
    });
  };
}

template <typename Work>
Side plainSide(Work work) {
  return [work](double& milliseconds) { return timed(milliseconds, work); };
}

// Runs both sides in turn, a warming round first, and prints the row of
// their medians.
void summaryRow(const std::string& path, Side ours, const char* theirName, Side theirs, int rounds, const char* goal) {
  std::vector<double> oursTimes, theirTimes;
  for (int round = -1; round < rounds; ++round) {
    double a = 0, b = 0;
    if (!ours(a) || !theirs(b)) {
      std::fprintf(stderr, "%s: a side failed\n", path.c_str());
      std::printf("ROW\t%s\tfailed\t%s\t-\t-\t%s\n", path.c_str(), theirName, goal);
      std::fflush(stdout);
      return;
    }
    if (round < 0) continue;
    oursTimes.push_back(a);
    theirTimes.push_back(b);
  }
  const double mine = median(oursTimes), other = median(theirTimes);
  std::printf("ROW\t%s\t%.2f ms\t%s\t%.2f ms\t%.2f\t%s\n", path.c_str(), mine, theirName, other, mine / other, goal);
  std::fflush(stdout);
}

// The rows against a peer program, or one row each saying it was skipped.
void peerRow(const std::string& path, const Peer& peer, const Archive& archive, int rounds) {
  if (!installed(peer)) {
    std::fprintf(stderr, "no %s: its row is skipped\n", peer.program);
    std::printf("ROW\t%s\tskipped\t%s\tnot installed\t-\t<= 1.0\n", path.c_str(), peer.name);
    std::fflush(stdout);
    return;
  }
  summaryRow(path, kitSide(archive), peer.name, peerSide(peer, archive), rounds, "<= 1.0");
}

int runSummary() {
  for (const int count : {100, 1000, 10000}) {
    const Archive& kit = smallFilesKit(count);
    const std::string path = "kit extraction, " + std::to_string(count) + " small files";
    const int rounds = count >= 10000 ? 5 : 9;
    peerRow(path, kUnzip, kit, rounds);
    peerRow(path, kBsdtar, kit, rounds);
  }
  const Archive& large = oneLargeFile();
  peerRow("kit extraction, one 32 MiB file", kUnzip, large, 7);
  peerRow("kit extraction, one 32 MiB file", kBsdtar, large, 7);
  summaryRow("kit extraction, one 32 MiB file", kitSide(large), "inflate+CRC in memory", inflateSide(large), 7,
             "<= 1.3");
  for (const int count : {10000, 60000}) {
    const NamedArchive& archive = manyNames(count);
    const std::string path = "name lookup, every name of " + std::to_string(count) + " entries";
    summaryRow(path, plainSide([&archive] { return lookUpEveryName(archive); }), "listing every entry",
               plainSide([&archive] { return listEveryEntry(archive); }), 7, "<= 2.0");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarksOrSummary(argc, argv, &runSummary); }
