// A process-wide object that is made on first use and never destroyed: the
// library threads that may still use it while the process exits never meet
// a destructed mutex or table. Meant for function-local statics:
//
//   std::mutex& tableMutex() {
//     static platform::NeverDestroyed<std::mutex> mutex;
//     return *mutex;
//   }
#pragma once

#include <new>
#include <utility>

namespace platform {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  // Never runs the object's destructor.
  ~NeverDestroyed() = default;
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return get(); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace platform
