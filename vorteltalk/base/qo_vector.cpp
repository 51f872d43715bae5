/*
 * Keeps a malloc'd array of pointers that starts with 32 slots and grows by 32 into a fresh array
 * whenever it is full. Removals close the gap with memmove. insertAt first pushes, then shifts the
 * later items up one slot.
 */
#include "vorteltalk/base/qo_vector.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace QvObjects {
namespace {
constexpr int kGrowth = 32;
}

QoVectorBase::QoVectorBase() : items_(static_cast<void**>(qoAlloc(sizeof(void*) * kGrowth))), capacity_(kGrowth) {}

QoVectorBase::~QoVectorBase() { std::free(items_); }

int QoVectorBase::push(void* item) {
  if (count_ == capacity_) {
    // Refusing capacities above INT_MAX / 2 keeps capacity + 32 and the byte size in range.
    if (capacity_ > INT_MAX / 2) throw std::bad_alloc();
    const int capacity = capacity_ + kGrowth;
    void** fresh = static_cast<void**>(qoAlloc(sizeof(void*) * static_cast<size_t>(capacity)));
    std::memcpy(fresh, items_, sizeof(void*) * static_cast<size_t>(count_));
    std::free(items_);
    items_ = fresh;
    capacity_ = capacity;
  }
  items_[count_] = item;
  return count_++;
}

int QoVectorBase::remove(void* item) {
  if (count_ == 0) return 0;
  for (int i = 0; i < count_; ++i) {
    if (items_[i] == item) {
      removeAt(i);
      return i;
    }
  }
  return count_;
}

void* QoVectorBase::removeAt(int index) {
  if (index < 0 || index >= count_) return nullptr;
  void* item = items_[index];
  std::memmove(items_ + index, items_ + index + 1, sizeof(void*) * static_cast<size_t>(count_ - index - 1));
  --count_;
  return item;
}

void QoVectorBase::insertAt(int index, void* item) {
  if (index < 0) index = 0;
  if (index > count_) index = count_;
  push(item);
  // After the push, count_ - 1 - index items start at index. Each moves up one slot, which
  // overwrites the pushed copy at the end before the item is placed at index.
  std::memmove(items_ + index + 1, items_ + index, sizeof(void*) * static_cast<size_t>(count_ - 1 - index));
  items_[index] = item;
}

}  // namespace QvObjects
