#pragma once
// Helpers shared by the files of the Linux serial backend; no other layer includes this.
#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/serial_api.h"

namespace r7k::platform::posix {

// Every POSIX call that can be interrupted goes through here.
template <typename Call>
auto retryEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Records `error` as the calling thread's last error and returns false.
bool fail(int error);
std::uint32_t lastError();

std::int64_t nowMs();
// Waits for `events` on fd; the revents, 0 on time-out. A negative timeout waits without limit.
short pollFor(int fd, short events, int timeoutMs);

// A descriptor closed when its owner goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Event objects are eventfds: signalling adds to the count, taking it resets the event.
void signalEventFd(int fd);
bool takeEventFd(int fd);

// Takes what has arrived, up to count, without waiting. False only when the device failed.
bool readAvailable(int fd, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got);

// Hands bytes to the driver without waiting, until it takes no more; 0, or the errno of a
// failed write.
int writeAvailable(int fd, const std::uint8_t* data, std::uint32_t count, std::uint32_t& done);

// When a read that waits for bytes is over, by the port's time-outs: interval MAXDWORD with no
// totals returns at once with what has arrived; interval MAXDWORD with a total returns as soon as
// anything has arrived, or empty when the total runs out; otherwise the read waits up to the total
// time-out for the whole count and ends early when the interval after a byte runs out. All zero
// waits for the whole count.
class ReadPlan {
 public:
  ReadPlan(const CommTimeouts& timeouts, std::uint32_t count, std::int64_t startMs);
  // Never waits: the read takes what is there.
  bool atOnce() const { return immediate_ && deadline_ < 0; }
  void progress(std::int64_t nowMs) { lastByteMs_ = nowMs; }
  bool finished(std::uint32_t got, std::int64_t nowMs) const;
  // How long to wait for more bytes; -1 without limit.
  int waitMs(std::uint32_t got, std::int64_t nowMs) const;

 private:
  std::uint32_t count_;
  bool immediate_;
  std::int64_t deadline_ = -1;
  std::int64_t intervalMs_ = 0;
  std::int64_t lastByteMs_;
};

// A write with no time limit still gives up when the driver accepts nothing for this long: the
// line drains at wire speed, so only a peer holding flow control (or a stuck device) stops it.
inline constexpr int kWriteStallLimitMs = 10000;

}  // namespace r7k::platform::posix
