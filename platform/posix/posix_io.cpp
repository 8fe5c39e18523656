/*
 * Implements the serial backend's shared POSIX helpers: a per-thread last error set by fail, a
 * steady millisecond clock, a one-descriptor poll, an owning descriptor, eventfd signalling, and
 * non-blocking read and write loops. ReadPlan turns the port's time-outs into an absolute deadline
 * and an inter-byte interval. progress records the time of the latest byte, from which finished
 * and waitMs measure the interval.
 */
#include "platform/posix/posix_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace r7k::platform::posix {

namespace {
// thread_local keeps each thread's recorded error apart, as GetLastError does.
thread_local std::uint32_t lastErrorCode = 0;
constexpr std::uint32_t kMaxDword = 0xFFFFFFFF;
}  // namespace

bool fail(int error) {
  lastErrorCode = static_cast<std::uint32_t>(error);
  return false;
}

std::uint32_t lastError() { return lastErrorCode; }

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

short pollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  const int n = retryEintr([&] { return ::poll(&p, 1, timeoutMs); });
  // A poll failure other than EINTR also yields 0.
  return n > 0 ? p.revents : 0;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void signalEventFd(int fd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = retryEintr([&] { return ::write(fd, &one, sizeof one); });
}

bool takeEventFd(int fd) {
  std::uint64_t value = 0;
  // Reading an eventfd returns its counter and resets it to zero; a short or failed read gives
  // false.
  return retryEintr([&] { return ::read(fd, &value, sizeof value); }) == sizeof value;
}

bool readAvailable(int fd, std::uint8_t* buffer, std::uint32_t count, std::uint32_t& got) {
  while (got < count) {
    const ssize_t n = retryEintr([&] { return ::read(fd, buffer + got, count - got); });
    if (n > 0) {
      got += static_cast<std::uint32_t>(n);
      continue;
    }
    if (n == 0) {
      // End of file: a hung-up line, or nothing there under VMIN 0 set by someone else.
      if (pollFor(fd, 0, 0) & (POLLHUP | POLLERR | POLLNVAL)) return got > 0 || fail(EIO);
      return true;
    }
    // Nothing more has arrived yet on a non-blocking descriptor.
    if (errno == EAGAIN) return true;
    return got > 0 || fail(errno);
  }
  return true;
}

int writeAvailable(int fd, const std::uint8_t* data, std::uint32_t count, std::uint32_t& done) {
  while (done < count) {
    const ssize_t n = retryEintr([&] { return ::write(fd, data + done, count - done); });
    if (n > 0) {
      done += static_cast<std::uint32_t>(n);
      continue;
    }
    // A full driver queue (EAGAIN) or a zero write stops the loop with 0; done tells how far it
    // got.
    if (n < 0 && errno != EAGAIN) return errno;
    break;
  }
  return 0;
}

ReadPlan::ReadPlan(const CommTimeouts& t, std::uint32_t count, std::int64_t startMs)
    : count_(count), immediate_(t.ReadIntervalTimeout == kMaxDword), lastByteMs_(startMs) {
  // This is computed in 64 bits so the product cannot overflow. Example: multiplier 10, count 100,
  // constant 50 gives 1050 ms. A zero total leaves deadline_ at -1, meaning no limit.
  const std::uint64_t total =
      std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
  if (total > 0)
    deadline_ = startMs + static_cast<std::int64_t>(std::min<std::uint64_t>(total, 1ull << 40));
  if (!immediate_) intervalMs_ = t.ReadIntervalTimeout;
}

bool ReadPlan::finished(std::uint32_t got, std::int64_t now) const {
  if (got >= count_) return true;
  // With interval MAXDWORD the read stops once anything has arrived, or at once when there is no
  // total.
  if (immediate_ && (got > 0 || deadline_ < 0)) return true;
  if (deadline_ >= 0 && now >= deadline_) return true;
  // Example: interval 20 ms, last byte at 1000, now 1020, with some bytes read: finished.
  return intervalMs_ > 0 && got > 0 && now - lastByteMs_ >= intervalMs_;
}

int ReadPlan::waitMs(std::uint32_t got, std::int64_t now) const {
  std::int64_t wait = -1;
  if (deadline_ >= 0) wait = std::max<std::int64_t>(0, deadline_ - now);
  if (intervalMs_ > 0 && got > 0) {
    const std::int64_t interval = std::max<std::int64_t>(0, lastByteMs_ + intervalMs_ - now);
    wait = wait < 0 ? interval : std::min(wait, interval);
  }
  // Example: deadline 1050, now 1000, last byte 1010, interval 20 gives min(50, 30) = 30. The cap
  // keeps the value within poll's int timeout, and -1 passes through unchanged.
  return static_cast<int>(std::min<std::int64_t>(wait, 1 << 30));
}

}  // namespace r7k::platform::posix
