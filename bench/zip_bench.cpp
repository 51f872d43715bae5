// Extraction speed of the zip reader on two archives: many small files in
// folders, and one large file. For comparison the same archives are unpacked
// by the unzip program (when /usr/bin/unzip exists), and the same compressed
// bytes are inflated by zlib alone, in memory, as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <unzip.h>
#include <zip.h>
#include <zlib.h>

#include "launcher/zip/zip_archive.h"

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

void extractWithReader(benchmark::State& state, const Archive& archive) {
  const std::u16string path(archive.path.begin(), archive.path.end());
  const fs::path saved = fs::current_path();
  for (auto _ : state) {
    state.PauseTiming();
    fs::current_path(freshOutput());
    state.ResumeTiming();
    ZipHandle* handle = openZipArchive(path.c_str(), 0, zipFromFileName);
    ZipEntry entry;
    getZipEntry(handle, -1, entry);
    const int count = entry.index;
    for (int i = 0; i < count; ++i) {
      getZipEntry(handle, i, entry);
      if (extractZipEntry(handle, i, entry.name) != zipresult::success) state.SkipWithError("extraction failed");
    }
    closeZipArchive(handle);
  }
  fs::current_path(saved);
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void extractWithUnzipProgram(benchmark::State& state, const Archive& archive) {
  const char* program = "/usr/bin/unzip";
  if (access(program, X_OK) != 0) {
    state.SkipWithError("no /usr/bin/unzip");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::string out = freshOutput();
    state.ResumeTiming();
    std::string path = archive.path;
    char q[] = "-qq", o[] = "-o", d[] = "-d";
    char* argv[] = {const_cast<char*>(program), q, o, path.data(), d, out.data(), nullptr};
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &status, 0) != pid ||
        status != 0) {
      state.SkipWithError("unzip failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * archive.uncompressedBytes);
}

void inflateFloor(benchmark::State& state, const Archive& archive) {
  // The output buffer is made and touched before the timed part, so its
  // allocation and page faults do not count against the floor.
  size_t largest = 0;
  for (const auto& stream : archive.streams) largest = std::max(largest, stream.second);
  std::vector<uint8_t> output(largest, 1);
  for (auto _ : state) {
    for (const auto& [raw, size] : archive.streams) {
      z_stream stream{};
      inflateInit2(&stream, -MAX_WBITS);
      stream.next_in = const_cast<uint8_t*>(raw.data());
      stream.avail_in = uInt(raw.size());
      stream.next_out = output.data();
      stream.avail_out = uInt(size);
      inflate(&stream, Z_FINISH);
      inflateEnd(&stream);
      benchmark::DoNotOptimize(output.data());
    }
  }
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

}  // namespace

BENCHMARK_MAIN();
