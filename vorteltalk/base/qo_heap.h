// The allocation base of every object of the messaging library.
#pragma once

#include <cstddef>

namespace QvObjects {

// Objects of the library come from malloc and go back through free, so any of
// them can be deleted through its base class. A failed allocation throws
// std::bad_alloc, which the library's threads report as status -28.
class QoHeap {
 public:
  QoHeap() = default;
  QoHeap(const QoHeap&) = default;
  QoHeap& operator=(const QoHeap&) = default;
  virtual ~QoHeap() = default;

  static void* operator new(std::size_t size);
  static void* operator new[](std::size_t size);
  static void operator delete(void* p) noexcept;
  static void operator delete[](void* p) noexcept;
};

// malloc that throws std::bad_alloc instead of returning null.
void* qoAlloc(std::size_t size);

}  // namespace QvObjects
