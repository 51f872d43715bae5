// The script-object library's base types: heap base, reference counting, the
// library lock, notices between objects, start and end, and result codes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace RiRuru {

// Result codes of the library's operations.
constexpr int kErrNone = 0;
constexpr int kErrNotFound = 2;
constexpr int kErrBadArgument = 19;
constexpr int kErrOutOfMemory = -28;

// Four characters packed into an id, the first in the high byte.
constexpr uint32_t fourCC(const char (&c)[5]) {
  return (uint32_t(uint8_t(c[0])) << 24) | (uint32_t(uint8_t(c[1])) << 16) | (uint32_t(uint8_t(c[2])) << 8) |
         uint32_t(uint8_t(c[3]));
}

// Objects of the library are allocated through this base.
class Heap {
 public:
  static void* operator new(size_t size);
  static void operator delete(void* p) noexcept;
};

class Root : public Heap {
 public:
  virtual ~Root() = default;
};

// An object with a lock of its own.
class Lockable {
 public:
  void lock() { mutex_.lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Reference counted: made with one reference; the last release deletes.
class Refcountable : public Root {
 public:
  void addRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int getRefCount() const { return refs_.load(std::memory_order_acquire); }

 protected:
  ~Refcountable() override = default;

 private:
  std::atomic<int> refs_{1};
};

// Holds the library's one process-wide lock for its scope. The lock is
// recursive: code that holds it may call back into the library.
class Lock {
 public:
  Lock();
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
};

class Broadcaster;

// Receives a broadcaster's notices, such as 'DELE' when it is deleted.
class Listener {
 public:
  virtual ~Listener() = default;
  virtual void notify(Broadcaster* sender, uint32_t notice, void* data) = 0;
};

class Broadcaster {
 public:
  Broadcaster() = default;
  virtual ~Broadcaster();
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  void addListener(Listener* listener);
  void removeListener(Listener* listener);
  bool hasListener(Listener* listener) const;
  // Sends a notice to every listener, in the order they were added. A
  // listener may remove itself (or others) from inside notify.
  void broadcast(uint32_t notice, void* data = nullptr);

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<Listener*> listeners_;
};

constexpr uint32_t kNoticeDeleted = fourCC("DELE");

// Start and end of the library; calls nest, the last exit ends it.
struct InitTerm {
  static int init();
  static int exit();
  static bool isInitialized();
};

}  // namespace RiRuru
