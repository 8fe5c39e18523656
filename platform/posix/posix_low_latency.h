#pragma once
#include <functional>

namespace r7k::platform::posix {

// Asks a USB serial driver for low latency while a port is open, and puts its flags back after.
// Adapters of the FTDI kind hold received bytes until their latency timer runs out (16 ms by
// default), so every answer of the modem would come that much late; with ASYNC_LOW_LATENCY the
// driver passes them on at once (ftdi_sio then sets its timer to 1 ms). A device that does not
// know the request (a pseudo-terminal, many built-in UARTs) is left alone, and so is one whose
// flag is already set.
class LowLatency {
 public:
  // The device's serial flags: read and written with TIOCGSERIAL/TIOCSSERIAL on a real device.
  struct Device {
    std::function<bool(int& flags)> read;
    std::function<bool(int flags)> write;
  };

  LowLatency() = default;
  // Sets the flag on the open tty `fd`.
  explicit LowLatency(int fd);
  // The same on any device (tests give one that records).
  explicit LowLatency(Device device);
  ~LowLatency();
  LowLatency(LowLatency&& other) noexcept;
  LowLatency& operator=(LowLatency&& other) noexcept;
  LowLatency(const LowLatency&) = delete;
  LowLatency& operator=(const LowLatency&) = delete;

  // Whether this port got the flag from us (and will lose it when we let go).
  bool set() const { return set_; }

 private:
  void restore();

  Device device_;
  bool set_ = false;
};

}  // namespace r7k::platform::posix
