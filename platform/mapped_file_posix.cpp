#include "platform/mapped_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/descriptor_posix.h"
#include "platform/files.h"

namespace platform {
namespace {

// The mappings that the bus-error handler may mend: a fixed table of address
// ranges that the handler reads without locks.
constexpr int kGuardSlots = 128;

struct GuardSlot {
  std::atomic<bool> used{false};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
};

GuardSlot g_slots[kGuardSlots];
struct sigaction g_previous;
std::once_flag g_installed;
uintptr_t g_pageSize = 4096;

// A read of a mapped page that the file no longer covers raises SIGBUS.
// When the address lies in one of our mappings, the page is replaced by a
// page of zeros and the read goes on; any other bus error goes to whoever
// handled it before us, or ends the process as it would have.
void onBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
  if (info->si_code == BUS_ADRERR) {
    for (GuardSlot& slot : g_slots) {
      const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
      if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire)) continue;
      void* page = reinterpret_cast<void*>(address & ~(g_pageSize - 1));
      if (mmap(page, g_pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) return;
      break;
    }
  }
  if ((g_previous.sa_flags & SA_SIGINFO) != 0 && g_previous.sa_sigaction != nullptr) {
    g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
    g_previous.sa_handler(signal);
    return;
  }
  // The default action: the faulting read runs again and ends the process.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  raise(SIGBUS);
}

void installGuard() {
  g_pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction action {};
  action.sa_sigaction = onBusError;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

int claimGuardSlot(const void* data, size_t length) {
  std::call_once(g_installed, installGuard);
  for (int i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].used.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
    const auto begin = reinterpret_cast<uintptr_t>(data);
    g_slots[i].end.store(begin + length, std::memory_order_release);
    g_slots[i].begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void releaseGuardSlot(int slot) {
  g_slots[slot].begin.store(0, std::memory_order_release);
  g_slots[slot].end.store(0, std::memory_order_release);
  g_slots[slot].used.store(false, std::memory_order_release);
}

bool readWhole(int fd, uint8_t* into, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t got = pread(fd, into + done, size - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::open(const std::string& path, std::string* why) {
  int64_t fileSize = 0;
  Descriptor opened = files::openRegularFileToMap(path, files::Links::Follow, fileSize, why);
  if (!opened.valid() || fileSize < 0) return nullptr;
  const int fd = fdOf(opened);
  std::unique_ptr<MappedFile> file(new MappedFile());
  const auto size = static_cast<size_t>(fileSize);
  if (size == 0) return file;
  const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t length = (size + pageSize - 1) / pageSize * pageSize;
  // Pages are mapped as they are first read: a reader that looks at a few
  // places of a large file never pays for the rest.
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped != MAP_FAILED) {
    const int slot = claimGuardSlot(mapped, length);
    if (slot >= 0) {
      file->data_ = static_cast<const uint8_t*>(mapped);
      file->size_ = size;
      file->mappedLength_ = length;
      file->guardSlot_ = slot;
      return file;
    }
    // Every guard slot is taken: an unguarded mapping could end the
    // process, so this file is read into memory instead.
    munmap(mapped, length);
  }
  file->copy_.reset(new uint8_t[size]);
  if (!readWhole(fd, file->copy_.get(), size)) return nullptr;
  file->data_ = file->copy_.get();
  file->size_ = size;
  return file;
}

MappedFile::~MappedFile() {
  if (guardSlot_ < 0) return;
  releaseGuardSlot(guardSlot_);
  munmap(const_cast<uint8_t*>(data_), mappedLength_);
}

}  // namespace platform
