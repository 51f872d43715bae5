// Extraction speed of the zip reader on two archives: many small files in
// folders, and one large file. For comparison the same archives are unpacked
// by the unzip program (when /usr/bin/unzip exists), and the same compressed
// bytes are inflated by zlib alone, in memory, with their CRC, as the floor.
//
// With --summary it prints only one ROW line per comparison (path, ours,
// peer or floor, their figure, ratio of times, goal), timing both sides
// alternately on the same archive, as medians of several rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "launcher/zip/zip_archive.h"
#include "bench/bench_support.h"
#include "bench/summary_main.h"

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
  static const char* words[] = {"frame", "theme", "border", "layer", "photo", "style", "shape", "effect",
                                "graphic", "filter", "layout", "text", "background", "pod", "kit", "album"};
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

const std::string& workFolder() {
  static const std::string folder = [] {
    std::string pattern = fs::temp_directory_path().string() + "/zip-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { fs::remove_all(workFolder()); });
    return pattern;
  }();
  return folder;
}

const Archive& manyFiles() {
  static const Archive archive = [] {
    Archive a;
    a.path = workFolder() + "/many.zip";
    zipFile zip = zipOpen64(a.path.c_str(), 0);
    for (int f = 0; f < 20; ++f) {
      const std::string folder = "folder" + std::to_string(f) + "/";
      addEntry(zip, folder, "", true);
      for (int i = 0; i < 100; ++i) {
        addEntry(zip, folder + "item" + std::to_string(i) + ".txt", pseudoText(2048, unsigned(f * 100 + i)), false);
      }
    }
    zipClose(zip, nullptr);
    readStreams(a);
    return a;
  }();
  return archive;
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

std::string freshOutput() {
  const std::string out = workFolder() + "/out";
  fs::remove_all(out);
  fs::create_directories(out);
  return out;
}

// The archive unpacked into the current folder, as the launcher unpacks a
// kit: every entry extracted to its own name. False when one failed.
bool extractOnce(const Archive& archive) {
  const std::u16string path(archive.path.begin(), archive.path.end());
  ZipHandle* handle = openZipArchive(path.c_str(), 0, zipFromFileName);
  if (handle == nullptr) return false;
  bool good = true;
  ZipEntry entry;
  getZipEntry(handle, -1, entry);
  const int count = entry.index;
  for (int i = 0; i < count; ++i) {
    getZipEntry(handle, i, entry);
    if (extractZipEntry(handle, i, entry.name) != zipresult::success) good = false;
  }
  closeZipArchive(handle);
  return good;
}

const char* const kUnzipProgram = "/usr/bin/unzip";

bool unzipOnce(const Archive& archive, const std::string& out) {
  std::string path = archive.path;
  std::string folder = out;
  char q[] = "-qq", o[] = "-o", d[] = "-d";
  char* argv[] = {const_cast<char*>(kUnzipProgram), q, o, path.data(), d, folder.data(), nullptr};
  pid_t pid = 0;
  int status = 0;
  return posix_spawn(&pid, kUnzipProgram, nullptr, nullptr, argv, environ) == 0 && waitpid(pid, &status, 0) == pid &&
         status == 0;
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

void extractWithReader(benchmark::State& state, const Archive& archive) {
  const fs::path saved = fs::current_path();
  for (auto _ : state) {
    state.PauseTiming();
    fs::current_path(freshOutput());
    state.ResumeTiming();
    if (!extractOnce(archive)) state.SkipWithError("extraction failed");
  }
  fs::current_path(saved);
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void extractWithUnzipProgram(benchmark::State& state, const Archive& archive) {
  if (access(kUnzipProgram, X_OK) != 0) {
    state.SkipWithError("no /usr/bin/unzip");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = freshOutput();
    state.ResumeTiming();
    if (!unzipOnce(archive, out)) state.SkipWithError("unzip failed");
  }
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void inflateFloor(benchmark::State& state, const Archive& archive) {
  std::vector<uint8_t> output = floorOutput(archive);
  for (auto _ : state) inflateOnce(archive, output);
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void BM_ReaderManyFiles(benchmark::State& state) { extractWithReader(state, manyFiles()); }
void BM_UnzipProgramManyFiles(benchmark::State& state) { extractWithUnzipProgram(state, manyFiles()); }
void BM_InflateFloorManyFiles(benchmark::State& state) { inflateFloor(state, manyFiles()); }
void BM_ReaderLargeFile(benchmark::State& state) { extractWithReader(state, oneLargeFile()); }
void BM_UnzipProgramLargeFile(benchmark::State& state) { extractWithUnzipProgram(state, oneLargeFile()); }
void BM_InflateFloorLargeFile(benchmark::State& state) { inflateFloor(state, oneLargeFile()); }

BENCHMARK(BM_ReaderManyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipProgramManyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateFloorManyFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReaderLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipProgramLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InflateFloorLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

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

Side readerSide(const Archive& archive) {
  return [&archive](double& milliseconds) {
    const fs::path saved = fs::current_path();
    fs::current_path(freshOutput());
    const bool good = timed(milliseconds, [&] { return extractOnce(archive); });
    fs::current_path(saved);
    return good;
  };
}

Side unzipSide(const Archive& archive) {
  return [&archive](double& milliseconds) {
    const std::string out = freshOutput();
    return timed(milliseconds, [&] { return unzipOnce(archive, out); });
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

// Runs both sides in turn, a warming round first, and prints the row of
// their medians.
void summaryRow(const char* path, Side ours, const char* theirName, Side theirs, int rounds, const char* goal) {
  std::vector<double> oursTimes, theirTimes;
  for (int round = -1; round < rounds; ++round) {
    double a = 0, b = 0;
    if (!ours(a) || !theirs(b)) {
      std::fprintf(stderr, "%s: a side failed\n", path);
      return;
    }
    if (round < 0) continue;
    oursTimes.push_back(a);
    theirTimes.push_back(b);
  }
  const double mine = median(oursTimes), other = median(theirTimes);
  std::printf("ROW\t%s\t%.2f ms\t%s\t%.2f ms\t%.2f\t%s\n", path, mine, theirName, other, mine / other, goal);
  std::fflush(stdout);
}

int runSummary() {
  const Archive& many = manyFiles();
  const Archive& large = oneLargeFile();
  const bool haveUnzip = access(kUnzipProgram, X_OK) == 0;
  if (!haveUnzip) std::fprintf(stderr, "no %s: the rows against it are left out\n", kUnzipProgram);
  if (haveUnzip) {
    summaryRow("kit extraction, 2000 small files", readerSide(many), "unzip", unzipSide(many), 9, "<= 1.0");
    summaryRow("kit extraction, one 32 MiB file", readerSide(large), "unzip", unzipSide(large), 7, "<= 1.0");
  }
  summaryRow("kit extraction, one 32 MiB file", readerSide(large), "inflate+CRC in memory", inflateSide(large), 7,
             "<= 1.3");
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return benchsupport::runBenchmarksOrSummary(argc, argv, &runSummary); }
