#pragma once
// A tiny scripted client for the simulator tests: opens the slave like the tool does (exclusive,
// raw, a speed set with termios) and talks the protocol byte by byte. Every wait is bounded.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/modem_protocol.h"

namespace r7k::sim::test {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A frame with its checksum appended.
inline Bytes withSum(Bytes frame) {
  frame.push_back(frameChecksum(frame));
  return frame;
}
inline Bytes eraseFrame(std::uint8_t block) { return withSum({kEraseBlock, kEraseLength, block}); }
inline Bytes packetFrame(const Bytes& data) {
  Bytes frame{kProgram};
  frame.insert(frame.end(), data.begin(), data.end());
  return withSum(frame);
}

class PtyClient {
 public:
  PtyClient() = default;
  ~PtyClient() { close(); }
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool open(const std::string& path, speed_t speed = B9600) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    ::ioctl(fd_, TIOCEXCL);
    return setSpeed(speed);
  }

  bool setSpeed(speed_t speed) {
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    return ::tcsetattr(fd_, TCSANOW, &t) == 0;
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool write(const Bytes& bytes) {
    std::size_t done = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (done < bytes.size() && Clock::now() < deadline) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        return false;
      else
        waitReadable(1, POLLOUT);
    }
    return done == bytes.size();
  }

  // Reads until `count` bytes arrived or `timeoutMs` passed.
  Bytes read(std::size_t count, int timeoutMs) {
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      if (!waitReadable(static_cast<int>(left))) continue;
      std::uint8_t buffer[512];
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - out.size()));
      if (n > 0)
        out.insert(out.end(), buffer, buffer + n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        hungUp_ = true;
        break;
      } else if (n == 0) {
        hungUp_ = true;
        break;
      }
    }
    return out;
  }

  struct Arrival {
    std::uint8_t value;
    Clock::time_point at;  // when the read that took it returned: never before it arrived
  };

  // Like read(), noting when each byte came.
  std::vector<Arrival> readTimed(std::size_t count, int timeoutMs) {
    std::vector<Arrival> out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      const Bytes got = read(1, static_cast<int>(left));
      if (got.empty()) break;
      out.push_back({got[0], Clock::now()});
    }
    return out;
  }

  // Everything that arrives until the line has been quiet for `quietMs` (at most `limitMs`).
  Bytes readUntilQuiet(int quietMs, int limitMs) {
    Bytes out;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    while (Clock::now() < deadline) {
      Bytes more = read(4096, quietMs);
      if (more.empty()) break;
      out.insert(out.end(), more.begin(), more.end());
    }
    return out;
  }

  // One frame, one status byte back (nothing if none came within `timeoutMs`).
  std::optional<std::uint8_t> exchange(const Bytes& frame, int timeoutMs = 2000) {
    if (!write(frame)) return std::nullopt;
    const Bytes reply = read(1, timeoutMs);
    if (reply.empty()) return std::nullopt;
    return reply[0];
  }

  bool hungUp() const { return hungUp_; }

  // True when the master side is gone: poll reports a hang-up or a read fails with EIO.
  bool masterClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        if (p.revents & (POLLHUP | POLLERR)) return true;
        std::uint8_t b;
        const ssize_t n = ::read(fd_, &b, 1);
        if (n == 0 || (n < 0 && errno == EIO)) return true;
      }
    }
    return false;
  }

 private:
  bool waitReadable(int timeoutMs, short events = POLLIN) {
    pollfd p{fd_, events, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }

  int fd_ = -1;
  bool hungUp_ = false;
};

}  // namespace r7k::sim::test
