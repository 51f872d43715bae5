// Critical sections of the messaging library. Locks are recursive: the thread
// that holds one may enter it again.
#pragma once

#include "vorteltalk/base/qo_heap.h"

namespace QvObjects {

class QoLock : public QoHeap {
 public:
  class LockData;

  QoLock();
  ~QoLock() override;
  QoLock(const QoLock&) = delete;
  QoLock& operator=(const QoLock&) = delete;

  void enter();
  void leave();

 private:
  LockData* data_;
};

// Base of every shared object of the library: it owns one lock.
class QoLockable : public QoHeap {
 public:
  QoLockable();
  QoLockable(const QoLockable&);
  QoLockable& operator=(const QoLockable&) { return *this; }
  ~QoLockable() override;

  void lock() const;
  void unlock() const;

 private:
  QoLock* lock_;
};

// Holds the lock of one object for a scope.
class ObjectLock : public QoHeap {
 public:
  explicit ObjectLock(const QoLockable* object);
  ~ObjectLock() override;
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

  // Leaves the lock before the scope ends; the destructor then does nothing.
  void release();

 private:
  const QoLockable* object_;
};

}  // namespace QvObjects
