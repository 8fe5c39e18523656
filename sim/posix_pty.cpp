// The pseudo-terminal under the simulator. termios2 (asm/termbits.h) instead of <termios.h>: the
// two cannot share a file, and termios2 reports any rate the tool may set, not only the
// B-constants.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/modem_simulator.h"
#include "sim/pty.h"

namespace r7k::sim {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw SimulatorError(what + ": " + std::strerror(errno));
}

template <typename F>
auto retryOnEintr(F call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Raw 8N1 at 9600 bit/s, receiver on, no echo and no line processing.
void setRaw9600(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) fail("TCGETS2 on the pty");
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= CS8 | CREAD | CLOCAL | B9600 | (B9600 << IBSHIFT);
  t.c_ispeed = 9600;
  t.c_ospeed = 9600;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::ioctl(fd, TCSETS2, &t) != 0) fail("TCSETS2 on the pty");
}

}  // namespace

PtyMaster::PtyMaster() {
  fd_ = retryOnEintr([] { return ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC); });
  if (fd_ < 0) fail("posix_openpt");
  try {
    if (::grantpt(fd_) != 0) fail("grantpt");
    if (::unlockpt(fd_) != 0) fail("unlockpt");
    char name[128] = {};
    if (::ptsname_r(fd_, name, sizeof name) != 0) fail("ptsname_r");
    slavePath_ = name;
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl O_NONBLOCK");
    // Termios requests on the master reach the slave's line.
    setRaw9600(fd_);
    // Until a slave has been opened once, the master reports no hang-up; open and close it now so
    // that "no tool on the line" looks the same before the first run as between runs.
    const int slave = retryOnEintr([&] { return ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC); });
    if (slave < 0) fail(std::string("open ") + name);
    ::close(slave);
  } catch (...) {
    close();
    throw;
  }
}

PtyMaster::~PtyMaster() { close(); }

void PtyMaster::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::uint32_t PtyMaster::lineBaud() const {
  if (fd_ < 0) return 0;
  struct termios2 t {};
  if (::ioctl(fd_, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

void PtyMaster::resetLine() {
  if (fd_ < 0) return;
  try {
    setRaw9600(fd_);
  } catch (const SimulatorError&) {
    // The line keeps its settings; the tool sets its own on opening.
  }
}

PtyMaster::Io PtyMaster::read(std::span<std::uint8_t> buffer, std::size_t& got) {
  got = 0;
  if (fd_ < 0) return Io::Closed;
  const ssize_t n = retryOnEintr([&] { return ::read(fd_, buffer.data(), buffer.size()); });
  if (n > 0) {
    got = static_cast<std::size_t>(n);
    return Io::Ok;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::WouldBlock;
  return Io::Closed;  // EIO: no slave open
}

PtyMaster::Io PtyMaster::write(std::span<const std::uint8_t> bytes, std::size_t& written) {
  written = 0;
  if (fd_ < 0) return Io::Closed;
  while (written < bytes.size()) {
    const ssize_t n =
        retryOnEintr([&] { return ::write(fd_, bytes.data() + written, bytes.size() - written); });
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Io::WouldBlock;
    return Io::Closed;
  }
  return Io::Ok;
}

}  // namespace r7k::sim
