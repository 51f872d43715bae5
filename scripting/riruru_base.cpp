#include "scripting/riruru_base.h"

#include <algorithm>
#include <new>

#include "platform/never_destroyed.h"
#include "scripting/live_object.h"
#include "scripting/localizer.h"

namespace RiRuru {
namespace {

std::recursive_mutex& libraryMutex() {
  static platform::NeverDestroyed<std::recursive_mutex> mutex;  // lives to the end of the process
  return *mutex;
}

std::atomic<int> initCount{0};

}  // namespace

void* Heap::operator new(size_t size) { return ::operator new(size); }
void Heap::operator delete(void* p) noexcept { ::operator delete(p); }

Lock::Lock() { libraryMutex().lock(); }
Lock::~Lock() { libraryMutex().unlock(); }

Broadcaster::~Broadcaster() = default;

void Broadcaster::addListener(Listener* listener) {
  std::lock_guard guard(mutex_);
  if (listener && std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
}

void Broadcaster::removeListener(Listener* listener) {
  std::lock_guard guard(mutex_);
  std::erase(listeners_, listener);
}

bool Broadcaster::hasListener(Listener* listener) const {
  std::lock_guard guard(mutex_);
  return std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end();
}

void Broadcaster::broadcast(uint32_t notice, void* data) {
  std::lock_guard guard(mutex_);
  // A copy, since listeners may remove themselves; each one still listening
  // when its turn comes is told.
  const std::vector<Listener*> snapshot = listeners_;
  for (Listener* listener : snapshot) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) {
      listener->notify(this, notice, data);
    }
  }
}

int InitTerm::init() {
  initCount.fetch_add(1);
  return kErrNone;
}

int InitTerm::exit() {
  if (initCount.load() <= 0) return kErrNone;
  if (initCount.fetch_sub(1) == 1) {
    // The library ends: its classes go, and the localisers' stack is cleared.
    LiveObject::removeAllFactories();
    Localizer::clearStack();
  }
  return kErrNone;
}

bool InitTerm::isInitialized() { return initCount.load() > 0; }

}  // namespace RiRuru
