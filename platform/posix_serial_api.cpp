// The serial seam on Linux: termios2 and ioctl on tty devices, eventfd for event objects, poll for
// every wait. Handles are file descriptors; a registry tells device handles from event handles and
// keeps what a tty has no place for (time-outs, queue sizes, the comm mask, DCB fields without a
// termios counterpart).
//
// <asm/termbits.h> gives termios2 and BOTHER, through which the driver takes any bit rate; it
// cannot be mixed with <termios.h>, so this file speaks to the tty with ioctl only.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/port_names.h"
#include "platform/serial_api.h"

namespace r7k::platform {

const std::uint32_t ERROR_INVALID_PARAMETER = EINVAL;

namespace {

constexpr std::uint32_t kMaxDword = 0xFFFFFFFF;
// A write with no time limit still gives up when the driver accepts nothing for this long: the
// line drains at wire speed, so only a peer holding flow control (or a stuck device) stops it.
constexpr int kWriteStallLimitMs = 10000;
// Read-back speeds may differ from the asked one by the driver's divisor rounding; more than this
// (in per mille) means the driver did not take the rate.
constexpr std::uint32_t kBaudTolerancePerMille = 20;

thread_local std::uint32_t lastError = 0;

bool fail(int error) {
  lastError = static_cast<std::uint32_t>(error);
  return false;
}

// Every POSIX call that can be interrupted goes through here.
template <typename Call>
auto retryEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits for `events` on fd; the revents, 0 on time-out. A negative timeout waits without limit.
short pollFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  const int n = retryEintr([&] { return ::poll(&p, 1, timeoutMs); });
  return n > 0 ? p.revents : 0;
}

struct StandardRate {
  std::uint32_t rate;
  unsigned code;
};
// Rates with a termios code of their own; every other rate goes through BOTHER.
constexpr StandardRate kStandardRates[] = {
    {50, B50},         {75, B75},         {110, B110},         {134, B134},
    {150, B150},       {200, B200},       {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}};

unsigned speedCode(std::uint32_t rate) {
  for (const auto& s : kStandardRates)
    if (s.rate == rate) return s.code;
  return BOTHER;
}

// One open device. Shared with a thread waiting for comm events, so the wake descriptor lives
// until the last user lets go.
struct Port {
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port() {
    if (fd >= 0) ::close(fd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  int fd = -1;
  int wakeFd = -1;  // signalled when the handle closes, to end a wait for comm events
  bool overlapped = false;
  bool pseudoTerminal = false;  // no wire: the driver keeps no data bits or parity
  std::mutex mutex;
  CommTimeouts timeouts;
  std::uint32_t mask = 0;
  Dcb kept;  // fields the tty does not store
  std::map<const Overlapped*, std::uint32_t> finished;  // byte counts of completed operations
};

class PosixSerialApi final : public SerialApi {
 public:
  Handle CreateFile(const std::string& name, bool overlapped) override {
    const std::string path = resolvePortName(name);
    const int fd =
        retryEintr([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return fail(errno), INVALID_HANDLE_VALUE;
    // A second opener is refused by the tty (TIOCEXCL) and, since that does not bind a
    // privileged process, by an exclusive lock on the device as well.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
      const int error = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      return fail(error), INVALID_HANDLE_VALUE;
    }
    auto port = std::make_shared<Port>();
    port->fd = fd;
    port->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    port->overlapped = overlapped;
    port->pseudoTerminal = isPseudoTerminal(fd);
    if (port->wakeFd < 0) return fail(errno), INVALID_HANDLE_VALUE;
    std::lock_guard lock(registryMutex_);
    ports_[fd] = std::move(port);
    return fd;
  }

  bool SetupComm(Handle h, std::uint32_t, std::uint32_t) override {
    // The tty's queues have a fixed size; asking is accepted on any open port.
    return port(h) != nullptr || fail(EBADF);
  }

  bool GetCommState(Handle h, Dcb& dcb) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    termios2 t{};
    if (::ioctl(p->fd, TCGETS2, &t) != 0) return fail(errno);
    std::lock_guard lock(p->mutex);
    Dcb d = p->kept;
    d.BaudRate = t.c_ospeed;
    d.fBinary = 1;
    switch (t.c_cflag & CSIZE) {
      case CS5: d.ByteSize = 5; break;
      case CS6: d.ByteSize = 6; break;
      case CS7: d.ByteSize = 7; break;
      default: d.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB))
      d.Parity = 0;
    else if (t.c_cflag & CMSPAR)
      d.Parity = (t.c_cflag & PARODD) ? 3 : 4;
    else
      d.Parity = (t.c_cflag & PARODD) ? 1 : 2;
    if (p->pseudoTerminal) {  // it stores 8 data bits without parity whatever it was given
      d.ByteSize = p->kept.ByteSize != 0 ? p->kept.ByteSize : d.ByteSize;
      d.Parity = p->kept.ByteSize != 0 ? p->kept.Parity : d.Parity;
    }
    d.fParity = (t.c_iflag & INPCK) ? 1 : 0;
    d.StopBits = (t.c_cflag & CSTOPB) ? 2 : 0;
    d.fOutX = (t.c_iflag & IXON) ? 1 : 0;
    d.fInX = (t.c_iflag & IXOFF) ? 1 : 0;
    d.XonChar = static_cast<char>(t.c_cc[VSTART]);
    d.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    const bool rtscts = (t.c_cflag & CRTSCTS) != 0;
    d.fOutxCtsFlow = rtscts ? 1 : 0;
    int lines = 0;
    if (::ioctl(p->fd, TIOCMGET, &lines) == 0) {
      d.fDtrControl = (lines & TIOCM_DTR) ? 1 : 0;
      d.fRtsControl = rtscts ? 2 : ((lines & TIOCM_RTS) ? 1 : 0);
    } else {
      // No modem lines (a pseudo-terminal): report what was last asked for.
      d.fRtsControl = rtscts ? 2 : (p->kept.fRtsControl == 2 ? 0 : p->kept.fRtsControl);
    }
    dcb = d;
    return true;
  }

  bool SetCommState(Handle h, const Dcb& dcb) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    termios2 old{};
    if (::ioctl(p->fd, TCGETS2, &old) != 0) return fail(errno);
    termios2 t = old;
    if (dcb.BaudRate == 0) return fail(EINVAL);
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= speedCode(dcb.BaudRate);
    t.c_ispeed = t.c_ospeed = dcb.BaudRate;

    t.c_cflag &= ~CSIZE;
    switch (dcb.ByteSize) {
      case 5: t.c_cflag |= CS5; break;
      case 6: t.c_cflag |= CS6; break;
      case 7: t.c_cflag |= CS7; break;
      case 8: t.c_cflag |= CS8; break;
      default: return fail(EINVAL);  // 4 data bits and other sizes: no tty takes them
    }
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (dcb.Parity) {
      case 0: break;
      case 1: t.c_cflag |= PARENB | PARODD; break;
      case 2: t.c_cflag |= PARENB; break;
      case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case 4: t.c_cflag |= PARENB | CMSPAR; break;
      default: return fail(EINVAL);
    }
    switch (dcb.StopBits) {
      case 0: t.c_cflag &= ~CSTOPB; break;
      case 2: t.c_cflag |= CSTOPB; break;
      default: return fail(EINVAL);  // one and a half stop bits
    }
    const bool rtscts = dcb.fOutxCtsFlow || dcb.fRtsControl == 2;
    if (rtscts)
      t.c_cflag |= CRTSCTS;
    else
      t.c_cflag &= ~CRTSCTS;
    t.c_cflag |= CREAD | CLOCAL;

    // Raw bytes both ways; reads are shaped by the time-outs, not by the line discipline.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IUCLC |
                   IMAXBEL | IXON | IXOFF | INPCK | IGNPAR);
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    if (dcb.fParity && dcb.Parity != 0) t.c_iflag |= INPCK;
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // Non-blocking reads then answer EAGAIN when nothing is there, and 0 only at a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    if (retryEintr([&] { return ::ioctl(p->fd, TCSETS2, &t); }) != 0) return fail(errno);
    termios2 check{};
    if (::ioctl(p->fd, TCGETS2, &check) != 0) return fail(errno);
    const std::uint32_t diff = check.c_ospeed > dcb.BaudRate ? check.c_ospeed - dcb.BaudRate
                                                             : dcb.BaudRate - check.c_ospeed;
    // A pseudo-terminal has no wire and normalises the framing to 8 bits without parity;
    // every real driver must keep what it was given.
    const tcflag_t framing = p->pseudoTerminal ? (PARODD | CMSPAR | CSTOPB | CRTSCTS)
                                               : (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    const bool taken =
        std::uint64_t{diff} * 1000 <= std::uint64_t{dcb.BaudRate} * kBaudTolerancePerMille &&
        (check.c_cflag & framing) == (t.c_cflag & framing);
    if (!taken) {
      ::ioctl(p->fd, TCSETS2, &old);
      return fail(EINVAL);
    }

    // The lines follow the DTR and RTS controls; a port without modem lines ignores them.
    setLine(p->fd, TIOCM_DTR, dcb.fDtrControl != 0);
    if (!rtscts && dcb.fRtsControl != 3) setLine(p->fd, TIOCM_RTS, dcb.fRtsControl == 1);
    std::lock_guard lock(p->mutex);
    p->kept = dcb;
    return true;
  }

  bool GetCommTimeouts(Handle h, CommTimeouts& timeouts) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    std::lock_guard lock(p->mutex);
    timeouts = p->timeouts;
    return true;
  }

  bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    std::lock_guard lock(p->mutex);
    p->timeouts = timeouts;
    return true;
  }

  bool SetCommMask(Handle h, std::uint32_t mask) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    std::lock_guard lock(p->mutex);
    p->mask = mask;
    return true;
  }

  // Reports arriving bytes (EV_RXCHAR); fails once the handle is closed or the device hangs up.
  bool WaitCommEvent(Handle h, std::uint32_t& mask) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    mask = 0;
    for (;;) {
      std::uint32_t wanted;
      int fd;
      {
        std::lock_guard lock(p->mutex);
        wanted = p->mask;
        fd = p->fd;
      }
      if (fd < 0) return fail(EBADF);
      pollfd fds[2] = {{fd, static_cast<short>((wanted & EV_RXCHAR) ? POLLIN : 0), 0},
                       {p->wakeFd, POLLIN, 0}};
      if (retryEintr([&] { return ::poll(fds, 2, 100); }) < 0) return fail(errno);
      if (fds[1].revents != 0) return fail(EBADF);
      if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return fail(EIO);
      if (fds[0].revents & POLLIN) {
        mask = EV_RXCHAR;
        return true;
      }
    }
  }

  bool EscapeCommFunction(Handle h, std::uint32_t function) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    int result = -1;
    switch (function) {
      case 1: result = ::ioctl(p->fd, TCXONC, TCOOFF); break;  // SETXOFF
      case 2: result = ::ioctl(p->fd, TCXONC, TCOON); break;   // SETXON
      case SETRTS: return setLine(p->fd, TIOCM_RTS, true);
      case CLRRTS: return setLine(p->fd, TIOCM_RTS, false);
      case SETDTR: return setLine(p->fd, TIOCM_DTR, true);
      case CLRDTR: return setLine(p->fd, TIOCM_DTR, false);
      case 8: result = ::ioctl(p->fd, TIOCSBRK); break;  // SETBREAK
      case 9: result = ::ioctl(p->fd, TIOCCBRK); break;  // CLRBREAK
      default: return fail(EINVAL);
    }
    return result == 0 || fail(errno);
  }

  bool PurgeComm(Handle h, std::uint32_t flags) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    const bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
    if (!rx && !tx) return true;
    const int queue = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
    return ::ioctl(p->fd, TCFLSH, queue) == 0 || fail(errno);
  }

  bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                Overlapped* overlapped) override {
    if (read != nullptr) *read = 0;
    auto p = port(h);
    if (!p) return fail(EBADF);
    CommTimeouts t;
    {
      std::lock_guard lock(p->mutex);
      t = p->timeouts;
    }
    std::uint32_t got = 0;
    const bool ok = overlapped != nullptr
                        ? readAvailable(p->fd, static_cast<std::uint8_t*>(buffer), count, got)
                        : readTimed(p->fd, static_cast<std::uint8_t*>(buffer), count, t, got);
    if (read != nullptr) *read = got;
    if (overlapped != nullptr) complete(*p, *overlapped, got);
    return ok;
  }

  bool WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written,
                 Overlapped* overlapped) override {
    if (written != nullptr) *written = 0;
    auto p = port(h);
    if (!p) return fail(EBADF);
    CommTimeouts t;
    {
      std::lock_guard lock(p->mutex);
      t = p->timeouts;
    }
    std::uint32_t done = 0;
    const bool ok = writeAll(p->fd, static_cast<const std::uint8_t*>(buffer), count, t, done);
    if (written != nullptr) *written = done;
    if (overlapped != nullptr) complete(*p, *overlapped, done);
    return ok;
  }

  // Background operations complete at once here, so their result is always ready.
  bool GetOverlappedResult(Handle h, Overlapped& overlapped, std::uint32_t& transferred,
                           bool) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    std::lock_guard lock(p->mutex);
    auto it = p->finished.find(&overlapped);
    if (it == p->finished.end()) return fail(EINVAL);
    transferred = it->second;
    p->finished.erase(it);
    return true;
  }

  Handle CreateEvent() override {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return fail(errno), NULL_HANDLE;
    if (fd == NULL_HANDLE) {  // handle 0 means "no event": move it out of the way
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ::close(fd);
      if (moved < 0) return fail(errno), NULL_HANDLE;
      fd = moved;
    }
    std::lock_guard lock(registryMutex_);
    events_[fd] = true;
    return fd;
  }

  std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) override {
    if (!isEvent(event)) return fail(EBADF), WAIT_FAILED;
    const int fd = static_cast<int>(event);
    const std::int64_t deadline = nowMs() + milliseconds;
    for (;;) {
      std::uint64_t value = 0;
      // Taking the count resets the event: auto-reset, one waiter released per signal.
      if (::read(fd, &value, sizeof value) == sizeof value) return WAIT_OBJECT_0;
      if (errno != EAGAIN && errno != EINTR) return fail(errno), WAIT_FAILED;
      const int left = milliseconds == INFINITE ? -1
                                                : static_cast<int>(std::max<std::int64_t>(
                                                      0, deadline - nowMs()));
      if (left == 0) return WAIT_TIMEOUT;
      const short revents = pollFor(fd, POLLIN, left);
      if (revents & (POLLERR | POLLNVAL)) return fail(EBADF), WAIT_FAILED;
    }
  }

  bool ClearCommError(Handle h, std::uint32_t& errors, ComStat& status) override {
    errors = 0;
    status = {};
    auto p = port(h);
    if (!p) return fail(EBADF);
    if (pollFor(p->fd, 0, 0) & (POLLHUP | POLLERR | POLLNVAL)) return fail(EIO);
    int in = 0, out = 0;
    if (::ioctl(p->fd, FIONREAD, &in) != 0) return fail(errno);
    if (::ioctl(p->fd, TIOCOUTQ, &out) != 0) out = 0;
    status.cbInQue = static_cast<std::uint32_t>(in);
    status.cbOutQue = static_cast<std::uint32_t>(out);
    return true;
  }

  bool TransmitCommChar(Handle h, char c) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    std::uint32_t done = 0;
    return writeAll(p->fd, reinterpret_cast<const std::uint8_t*>(&c), 1, CommTimeouts{}, done);
  }

  bool GetCommModemStatus(Handle h, std::uint32_t& status) override {
    status = 0;
    auto p = port(h);
    if (!p) return fail(EBADF);
    int lines = 0;
    if (::ioctl(p->fd, TIOCMGET, &lines) != 0) return fail(errno);
    if (lines & TIOCM_CTS) status |= MS_CTS_ON;
    if (lines & TIOCM_DSR) status |= MS_DSR_ON;
    if (lines & TIOCM_RI) status |= 0x0040;  // MS_RING_ON
    if (lines & TIOCM_CD) status |= 0x0080;  // MS_RLSD_ON
    return true;
  }

  // A serial device has no size: 0 for an open port, the invalid size otherwise.
  std::uint32_t GetFileSize(Handle h) override {
    return port(h) != nullptr ? 0 : (fail(EBADF), kMaxDword);
  }

  bool CloseHandle(Handle h) override {
    std::shared_ptr<Port> p;
    {
      std::lock_guard lock(registryMutex_);
      if (auto it = ports_.find(h); it != ports_.end()) {
        p = std::move(it->second);
        ports_.erase(it);
      } else if (events_.erase(h) == 0) {
        return fail(EBADF);
      }
    }
    if (p) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto ignored = ::write(p->wakeFd, &one, sizeof one);
      std::lock_guard lock(p->mutex);
      const int fd = std::exchange(p->fd, -1);
      return ::close(fd) == 0 || fail(errno);
    }
    return ::close(static_cast<int>(h)) == 0 || fail(errno);
  }

  std::uint32_t GetLastError() override { return lastError; }

  std::string FormatMessage(std::uint32_t code) override {
    if (code == ERROR_IO_PENDING) return "Overlapped I/O operation is in progress.";
    return std::strerror(static_cast<int>(code));
  }

  void Sleep(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  std::uint64_t monotonicMs() override { return static_cast<std::uint64_t>(nowMs()); }

 private:
  // A pseudo-terminal's slave: Unix98 (majors 136-143) or a legacy BSD one (major 3).
  static bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
  }

  std::shared_ptr<Port> port(Handle h) {
    std::lock_guard lock(registryMutex_);
    auto it = ports_.find(h);
    return it != ports_.end() ? it->second : nullptr;
  }

  bool isEvent(Handle h) {
    std::lock_guard lock(registryMutex_);
    return events_.count(h) != 0;
  }

  static bool setLine(int fd, int line, bool on) {
    const int result = ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
    return result == 0 || fail(errno);
  }

  static void complete(Port& p, Overlapped& overlapped, std::uint32_t count) {
    {
      std::lock_guard lock(p.mutex);
      p.finished[&overlapped] = count;
    }
    if (overlapped.hEvent != NULL_HANDLE) {
      const std::uint64_t one = 1;
      [[maybe_unused]] auto ignored =
          ::write(static_cast<int>(overlapped.hEvent), &one, sizeof one);
    }
  }

  // Takes what has arrived, up to count, without waiting. False only when the device failed.
  static bool readAvailable(int fd, std::uint8_t* buffer, std::uint32_t count,
                            std::uint32_t& got) {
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
      if (errno == EAGAIN) return true;
      return got > 0 || fail(errno);
    }
    return true;
  }

  // A read shaped by the time-outs: interval MAXDWORD with no totals returns at once; otherwise
  // it waits up to the total time-out for the whole count, and ends early when the interval
  // between two bytes runs out. All zero waits for the whole count.
  static bool readTimed(int fd, std::uint8_t* buffer, std::uint32_t count, const CommTimeouts& t,
                        std::uint32_t& got) {
    if (count == 0) return true;
    const bool immediate = t.ReadIntervalTimeout == kMaxDword;
    const std::uint64_t total =
        std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
    if (!readAvailable(fd, buffer, count, got)) return false;
    if (got == count || (immediate && (total == 0 || got > 0))) return true;
    const std::int64_t deadline = total > 0 ? nowMs() + static_cast<std::int64_t>(total) : -1;
    for (;;) {
      int wait = -1;
      if (deadline >= 0) wait = static_cast<int>(std::max<std::int64_t>(0, deadline - nowMs()));
      if (!immediate && t.ReadIntervalTimeout != 0 && got > 0) {
        const int interval = static_cast<int>(std::min<std::uint32_t>(t.ReadIntervalTimeout,
                                                                      1u << 30));
        wait = wait < 0 ? interval : std::min(wait, interval);
      }
      if (deadline >= 0 && wait == 0) return true;
      const short revents = pollFor(fd, POLLIN, wait);
      if (revents == 0) return true;  // time-out
      const std::uint32_t before = got;
      if (!readAvailable(fd, buffer, count, got)) return false;
      if (got == count || (immediate && got > 0)) return true;
      if (got == before && (revents & (POLLHUP | POLLERR | POLLNVAL))) return got > 0 || fail(EIO);
    }
  }

  // Every partial write is looped here: returns when the driver has every byte, the write
  // time-out runs out, or the device fails or stalls.
  static bool writeAll(int fd, const std::uint8_t* data, std::uint32_t count, const CommTimeouts& t,
                       std::uint32_t& done) {
    const std::uint64_t total =
        std::uint64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant;
    const std::int64_t deadline = total > 0 ? nowMs() + static_cast<std::int64_t>(total) : -1;
    std::int64_t lastProgress = nowMs();
    while (done < count) {
      const ssize_t n = retryEintr([&] { return ::write(fd, data + done, count - done); });
      if (n > 0) {
        done += static_cast<std::uint32_t>(n);
        lastProgress = nowMs();
        continue;
      }
      if (n < 0 && errno != EAGAIN) return fail(errno);
      const std::int64_t now = nowMs();
      if (now - lastProgress >= kWriteStallLimitMs) return fail(ETIMEDOUT);
      int wait = static_cast<int>(kWriteStallLimitMs - (now - lastProgress));
      if (deadline >= 0) {
        if (now >= deadline) return true;  // time-out: the count tells how far it got
        wait = static_cast<int>(std::min<std::int64_t>(wait, deadline - now));
      }
      const short revents = pollFor(fd, POLLOUT, wait);
      if (revents & (POLLHUP | POLLERR | POLLNVAL)) return fail(EIO);
    }
    return true;
  }

  std::mutex registryMutex_;
  std::map<Handle, std::shared_ptr<Port>> ports_;
  std::map<Handle, bool> events_;
};

}  // namespace

SerialApi& nativeSerialApi() {
  static PosixSerialApi api;
  return api;
}

}  // namespace r7k::platform
