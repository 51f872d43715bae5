/*
 * Routes every allocation of the library through malloc and free, and qoAlloc asks for one byte
 * when zero is requested, so a success never returns null.
 */
#include "vorteltalk/base/qo_heap.h"

#include <cstdlib>
#include <new>

namespace QvObjects {

void* qoAlloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* QoHeap::operator new(std::size_t size) { return qoAlloc(size); }
void* QoHeap::operator new[](std::size_t size) { return qoAlloc(size); }
void QoHeap::operator delete(void* p) noexcept { std::free(p); }
void QoHeap::operator delete[](void* p) noexcept { std::free(p); }

}  // namespace QvObjects
