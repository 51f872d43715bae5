// Open files, folders and sockets as they cross the platform headers.
//
// A Descriptor owns one and closes it when dropped; a DescriptorRef names one
// that someone else owns, for a call that only uses it. The system's own
// value behind them (native()) is for the implementation files of platform/
// and for an event loop that must be handed something to wait on.
#pragma once

#include <cstdint>

namespace platform {

// Wide enough for what any system uses to name an open file.
using NativeDescriptor = intptr_t;
inline constexpr NativeDescriptor kNoDescriptor = -1;

// A descriptor borrowed for the length of a call, or none.
class DescriptorRef {
 public:
  constexpr DescriptorRef() = default;
  constexpr explicit DescriptorRef(NativeDescriptor native) : native_(native) {}

  constexpr bool valid() const { return native_ >= 0; }
  constexpr NativeDescriptor native() const { return native_; }

 private:
  NativeDescriptor native_ = kNoDescriptor;
};

// An open file, folder or socket, closed when dropped.
class Descriptor {
 public:
  Descriptor() = default;
  // Takes over what the system opened (invalid values make an empty one).
  explicit Descriptor(NativeDescriptor native) : native_(native < 0 ? kNoDescriptor : native) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : native_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  DescriptorRef get() const { return DescriptorRef(native_); }
  // Lent to a call while this owner lives; never from a temporary, which
  // would close it before the call could use it.
  operator DescriptorRef() const& { return get(); }
  operator DescriptorRef() const&& = delete;

  bool valid() const { return native_ >= 0; }
  NativeDescriptor native() const { return native_; }
  // Gives up ownership without closing.
  NativeDescriptor release() {
    const NativeDescriptor native = native_;
    native_ = kNoDescriptor;
    return native;
  }
  // Closes what is held and holds `native` instead.
  void reset(NativeDescriptor native = kNoDescriptor);
  // Closes now; false when the close reported an error (written data may
  // not have reached the file) or nothing was held.
  bool close();

 private:
  NativeDescriptor native_ = kNoDescriptor;
};

}  // namespace platform
