// Growable vectors of pointers. A vector owns its pointer array, never the
// items: whoever puts a pointer in decides who deletes the item.
#pragma once

#include "vorteltalk/base/qo_heap.h"

namespace QvObjects {

class QoVectorBase : public QoHeap {
 public:
  QoVectorBase();
  ~QoVectorBase() override;
  QoVectorBase(const QoVectorBase&) = delete;
  QoVectorBase& operator=(const QoVectorBase&) = delete;

  // Appends and returns the new item's index; a full vector grows by 32.
  int push(void* item);
  // Removes the first slot holding item and returns its index; the old count
  // when it is absent, 0 when the vector is empty.
  int remove(void* item);
  // Removes and returns the item at index; null for an index out of range.
  void* removeAt(int index);
  // Puts item at index (0 to count), moving the later items up.
  void insertAt(int index, void* item);

  int count() const { return count_; }
  int capacity() const { return capacity_; }
  void* at(int index) const { return index >= 0 && index < count_ ? items_[index] : nullptr; }

 private:
  int count_ = 0;
  void** items_ = nullptr;
  int capacity_ = 0;
};

// The typed form: one class per element type, adding nothing but the type.
template <class T>
class QoVector : public QoVectorBase {
 public:
  int push(T* item) { return QoVectorBase::push(item); }
  int remove(T* item) { return QoVectorBase::remove(item); }
  T* removeAt(int index) { return static_cast<T*>(QoVectorBase::removeAt(index)); }
  void insertAt(int index, T* item) { QoVectorBase::insertAt(index, item); }
  T* at(int index) const { return static_cast<T*>(QoVectorBase::at(index)); }
  T* operator[](int index) const { return at(index); }
};

}  // namespace QvObjects
