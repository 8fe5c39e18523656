/*
 * Implements LowLatency over a Device pair of flag read and write functions. The constructor sets
 * ASYNC_LOW_LATENCY only when the flags can be read and the bit is clear, and records in set_
 * whether the write worked. restore clears just that bit while set_ is true, and it runs from the
 * destructor and before a move-assignment. Moves hand set_ over and clear it in the source, so
 * only one object restores.
 */
#include "platform/posix/posix_low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include <utility>

namespace r7k::platform::posix {
namespace {

constexpr int kLowLatency = static_cast<int>(ASYNC_LOW_LATENCY);

LowLatency::Device ttyDevice(int fd) {
  return {[fd](int& flags) {
            serial_struct info{};
            if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return false;
            flags = info.flags;
            return true;
          },
          [fd](int flags) {
            // The other fields go back as the driver gave them: only the flags change.
            serial_struct info{};
            if (::ioctl(fd, TIOCGSERIAL, &info) != 0) return false;
            info.flags = flags;
            return ::ioctl(fd, TIOCSSERIAL, &info) == 0;
          }};
}

}  // namespace

LowLatency::LowLatency(int fd) : LowLatency(ttyDevice(fd)) {}

LowLatency::LowLatency(Device device) : device_(std::move(device)) {
  int flags = 0;
  // An empty Device, as after default construction or a move, is left alone.
  if (!device_.read || !device_.read(flags) || (flags & kLowLatency) != 0) return;
  set_ = device_.write(flags | kLowLatency);
}

LowLatency::~LowLatency() { restore(); }

LowLatency::LowLatency(LowLatency&& other) noexcept
    : device_(std::move(other.device_)), set_(std::exchange(other.set_, false)) {}

LowLatency& LowLatency::operator=(LowLatency&& other) noexcept {
  if (this != &other) {
    restore();
    device_ = std::move(other.device_);
    set_ = std::exchange(other.set_, false);
  }
  return *this;
}

// Clears only the flag we set: whatever else changed in the meantime stays.
void LowLatency::restore() {
  if (!set_) return;
  // set_ is cleared first, so a failed read or write is never tried again.
  set_ = false;
  int flags = 0;
  if (device_.read(flags)) device_.write(flags & ~kLowLatency);
}

}  // namespace r7k::platform::posix
