#pragma once
// The comm events of one Linux serial port: what WaitCommEvent waits for.
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/posix/posix_io.h"

namespace r7k::platform::posix {

// Receive-character comes from an edge-triggered epoll on the device, so each arrival of bytes
// is reported once, however long they then wait unread. Transmit-empty is reported once the
// bytes handed to the driver since the last report have left its output queue (TIOCOUTQ 0) and
// no background write still has bytes to hand over. Where the device has modem lines, changes of
// CTS, DSR and carrier detect, a ring, a break and line errors are found by comparing the
// driver's interrupt counters (or, without them, the line states) every few milliseconds; a
// pseudo-terminal has none. Closing wakes a wait for good, and it fails; so does a hang-up.
class CommEvents {
 public:
  // `writeBusy` tells whether a background write still has bytes to hand over.
  CommEvents(int fd, std::function<bool()> writeBusy);
  CommEvents(const CommEvents&) = delete;
  CommEvents& operator=(const CommEvents&) = delete;

  // False when the descriptors it needs could not be made.
  bool ready() const { return epoll_.valid() && wake_.valid(); }
  // A wait in progress returns at once with an empty mask.
  void setMask(std::uint32_t mask);
  // Bytes were handed to the driver.
  void transmitted();
  void close();
  // WaitCommEvent: blocks until an event of the mask occurs.
  bool wait(std::uint32_t& mask);

 private:
  // Modem line and error events since the last look; `polled` tells whether the device has
  // anything to look at.
  std::uint32_t lineEvents(bool& polled);
  void takeLineBaseline();

  const int fd_;
  const std::function<bool()> writeBusy_;
  UniqueFd epoll_;
  UniqueFd wake_;
  std::mutex mutex_;
  std::uint32_t mask_ = 0;
  bool closed_ = false;
  bool waiting_ = false;
  bool maskChanged_ = false;
  bool sent_ = false;  // bytes handed over since the last transmit-empty report

  // Last seen interrupt counters (when the driver keeps them) or line states.
  bool counted_ = false;
  bool hasLines_ = false;
  int lines_ = 0;
  int counts_[6] = {};  // cts, dsr, dcd, rng, brk, errors
};

}  // namespace r7k::platform::posix
