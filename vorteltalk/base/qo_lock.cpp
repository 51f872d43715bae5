/*
 * Each QoLockable owns its own QoLock, and each QoLock owns a LockData with a recursive mutex.
 * ObjectLock locks its object on construction and unlocks it once, in release or in the
 * destructor; a null object makes both do nothing.
 */
#include "vorteltalk/base/qo_lock.h"

#include <mutex>

namespace QvObjects {

class QoLock::LockData : public QoHeap {
 public:
  std::recursive_mutex mutex;
};

QoLock::QoLock() : data_(new LockData) {}
QoLock::~QoLock() { delete data_; }
void QoLock::enter() { data_->mutex.lock(); }
void QoLock::leave() { data_->mutex.unlock(); }

QoLockable::QoLockable() : lock_(new QoLock) {}
// A copy has a lock of its own; locks are never shared.
QoLockable::QoLockable(const QoLockable& other) : QoHeap(other), lock_(new QoLock) {}
QoLockable::~QoLockable() { delete lock_; }
void QoLockable::lock() const { lock_->enter(); }
void QoLockable::unlock() const { lock_->leave(); }

ObjectLock::ObjectLock(const QoLockable* object) : object_(object) {
  if (object_ != nullptr) object_->lock();
}

ObjectLock::~ObjectLock() { release(); }

void ObjectLock::release() {
  if (object_ != nullptr) object_->unlock();
  // Clearing the pointer makes the destructor's later release do nothing, so the lock is left only
  // once.
  object_ = nullptr;
}

}  // namespace QvObjects
