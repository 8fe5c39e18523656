// The serial seam on Linux: termios2 and ioctl on tty devices, eventfd for event objects, poll for
// every wait. Handles are file descriptors; a registry tells device handles from event handles and
// keeps what a tty has no place for (time-outs, queue sizes, DCB fields without a termios
// counterpart). Background reads and writes live in posix_background_io.cpp, the comm events in
// posix_comm_events.cpp.
//
// <asm/termbits.h> gives termios2 and BOTHER, through which the driver takes any bit rate; it
// cannot be mixed with <termios.h>, so this file speaks to the tty with ioctl only.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/port_names.h"
#include "platform/posix/posix_background_io.h"
#include "platform/posix/posix_comm_events.h"
#include "platform/posix/posix_io.h"
#include "platform/posix/posix_line_errors.h"
#include "platform/posix/posix_low_latency.h"
#include "platform/posix/posix_port_use.h"
#include "platform/serial_api.h"

namespace r7k::platform {

const std::uint32_t ERROR_INVALID_PARAMETER = EINVAL;
const std::uint32_t ERROR_NOT_ENOUGH_MEMORY = ENOMEM;

namespace {

using posix::fail;
using posix::pollFor;
using posix::retryEintr;

constexpr std::uint32_t kMaxDword = 0xFFFFFFFF;
// Read-back speeds may differ from the asked one by the driver's divisor rounding; more than this
// (in per mille) means the driver did not take the rate.
constexpr std::uint32_t kBaudTolerancePerMille = 20;

struct StandardRate {
  std::uint32_t rate;
  unsigned code;
};
// Rates with a termios code of their own; every other rate goes through BOTHER.
constexpr StandardRate kStandardRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}};

unsigned speedCode(std::uint32_t rate) {
  for (const auto& s : kStandardRates)
    if (s.rate == rate) return s.code;
  return BOTHER;
}

// One open device. A thread waiting for comm events holds it too, so the descriptor is closed
// only when the last user lets go: a closed handle can never reach a reused descriptor number.
struct Port {
  explicit Port(posix::UniqueFd&& device)
      : fd(std::move(device)),
        events(fd.get(), [this] { return io.writePending(); }),
        io(fd.get(), [this] { events.transmitted(); }) {}

  posix::UucpLock lock;  // first: its lock file goes only after the device has been closed
  posix::UniqueFd fd;    // closed after everything below is gone
  std::string device;    // the device path, for what befalls it
  bool overlapped = false;
  bool pseudoTerminal = false;  // no wire: the driver keeps no data bits or parity
  std::mutex mutex;
  CommTimeouts timeouts;
  Dcb kept;  // fields the tty does not store
  // The driver's line error totals when ClearCommError last looked; nothing if it keeps none.
  std::optional<posix::LineErrorCounts> lineErrors;
  posix::CommEvents events;
  posix::BackgroundIo io;
  // Last: the driver's flags go back before anything else lets go of the device.
  posix::LowLatency lowLatency;
};

class PosixSerialApi final : public SerialApi {
 public:
  Handle CreateFile(const std::string& name, bool overlapped) override {
    const std::string path = resolvePortName(name);
    const std::string real = posix::realDevice(path);
    setLastPortTrouble({});
    // A port that another program holds (its lock file, or the device open) is refused before
    // it is opened: opening a tty already raises its DTR line.
    posix::UucpLock uucpLock;
    if (auto busy = posix::claimDevice(real, uucpLock)) {
      setLastPortTrouble(std::move(*busy));
      return fail(EBUSY), INVALID_HANDLE_VALUE;
    }
    const int fd = retryEintr(
        [&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
      const int error = errno;
      setLastPortTrouble(posix::openFailure(real, error));
      return fail(error), INVALID_HANDLE_VALUE;
    }
    // A second opener is refused by the tty (TIOCEXCL) and, since that does not bind a
    // privileged process, by an exclusive lock on the device as well.
    if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
      const int error = errno == EWOULDBLOCK ? EBUSY : errno;
      ::close(fd);
      setLastPortTrouble(posix::openFailure(real, error));
      return fail(error), INVALID_HANDLE_VALUE;
    }
    posix::UniqueFd device(fd);
    std::shared_ptr<Port> port;
    try {
      port = std::make_shared<Port>(std::move(device));
    } catch (const std::exception&) {
      return fail(ENOMEM), INVALID_HANDLE_VALUE;  // the descriptor closed with its owner
    }
    if (!port->events.ready()) return fail(EMFILE), INVALID_HANDLE_VALUE;
    port->lock = std::move(uucpLock);
    port->device = real;
    port->overlapped = overlapped;
    port->pseudoTerminal = isPseudoTerminal(fd);
    port->lineErrors = posix::readLineErrorCounts(fd);
    port->lowLatency = posix::LowLatency(fd);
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
    if (::ioctl(p->fd.get(), TCGETS2, &t) != 0) return fail(errno);
    std::lock_guard lock(p->mutex);
    Dcb d = p->kept;
    d.BaudRate = t.c_ospeed;
    d.fBinary = 1;
    switch (t.c_cflag & CSIZE) {
      case CS5:
        d.ByteSize = 5;
        break;
      case CS6:
        d.ByteSize = 6;
        break;
      case CS7:
        d.ByteSize = 7;
        break;
      default:
        d.ByteSize = 8;
        break;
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
    if (::ioctl(p->fd.get(), TIOCMGET, &lines) == 0) {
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
    if (::ioctl(p->fd.get(), TCGETS2, &old) != 0) return fail(errno);
    termios2 t = old;
    if (dcb.BaudRate == 0) return fail(EINVAL);
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= speedCode(dcb.BaudRate);
    t.c_ispeed = t.c_ospeed = dcb.BaudRate;

    t.c_cflag &= ~CSIZE;
    switch (dcb.ByteSize) {
      case 5:
        t.c_cflag |= CS5;
        break;
      case 6:
        t.c_cflag |= CS6;
        break;
      case 7:
        t.c_cflag |= CS7;
        break;
      case 8:
        t.c_cflag |= CS8;
        break;
      default:
        return fail(EINVAL);  // 4 data bits and other sizes: no tty takes them
    }
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (dcb.Parity) {
      case 0:
        break;
      case 1:
        t.c_cflag |= PARENB | PARODD;
        break;
      case 2:
        t.c_cflag |= PARENB;
        break;
      case 3:
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
      case 4:
        t.c_cflag |= PARENB | CMSPAR;
        break;
      default:
        return fail(EINVAL);
    }
    switch (dcb.StopBits) {
      case 0:
        t.c_cflag &= ~CSTOPB;
        break;
      case 2:
        t.c_cflag |= CSTOPB;
        break;
      default:
        return fail(EINVAL);  // one and a half stop bits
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

    if (retryEintr([&] { return ::ioctl(p->fd.get(), TCSETS2, &t); }) != 0) return fail(errno);
    termios2 check{};
    if (::ioctl(p->fd.get(), TCGETS2, &check) != 0) return fail(errno);
    const std::uint32_t diff = check.c_ospeed > dcb.BaudRate ? check.c_ospeed - dcb.BaudRate
                                                             : dcb.BaudRate - check.c_ospeed;
    // A pseudo-terminal has no wire and normalises the framing to 8 bits without parity;
    // every real driver must keep what it was given.
    const tcflag_t framing = p->pseudoTerminal
                                 ? (PARODD | CMSPAR | CSTOPB | CRTSCTS)
                                 : (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    const bool taken =
        std::uint64_t{diff} * 1000 <= std::uint64_t{dcb.BaudRate} * kBaudTolerancePerMille &&
        (check.c_cflag & framing) == (t.c_cflag & framing);
    if (!taken) {
      ::ioctl(p->fd.get(), TCSETS2, &old);
      return fail(EINVAL);
    }

    // The lines follow the DTR and RTS controls; a port without modem lines ignores them.
    setLine(p->fd.get(), TIOCM_DTR, dcb.fDtrControl != 0);
    if (!rtscts && dcb.fRtsControl != 3) setLine(p->fd.get(), TIOCM_RTS, dcb.fRtsControl == 1);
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
    p->events.setMask(mask);
    return true;
  }

  bool WaitCommEvent(Handle h, std::uint32_t& mask) override {
    mask = 0;
    auto p = port(h);
    if (!p) return fail(EBADF);
    return p->events.wait(mask);
  }

  bool EscapeCommFunction(Handle h, std::uint32_t function) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    int result = -1;
    switch (function) {
      case 1:
        result = ::ioctl(p->fd.get(), TCXONC, TCOOFF);
        break;  // SETXOFF
      case 2:
        result = ::ioctl(p->fd.get(), TCXONC, TCOON);
        break;  // SETXON
      case SETRTS:
        return setLine(p->fd.get(), TIOCM_RTS, true);
      case CLRRTS:
        return setLine(p->fd.get(), TIOCM_RTS, false);
      case SETDTR:
        return setLine(p->fd.get(), TIOCM_DTR, true);
      case CLRDTR:
        return setLine(p->fd.get(), TIOCM_DTR, false);
      case 8:
        result = ::ioctl(p->fd.get(), TIOCSBRK);
        break;  // SETBREAK
      case 9:
        result = ::ioctl(p->fd.get(), TIOCCBRK);
        break;  // CLRBREAK
      default:
        return fail(EINVAL);
    }
    return result == 0 || fail(errno);
  }

  bool PurgeComm(Handle h, std::uint32_t flags) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    const bool rx = flags & PURGE_RXCLEAR, tx = flags & PURGE_TXCLEAR;
    if (!rx && !tx) return true;
    const int queue = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
    return ::ioctl(p->fd.get(), TCFLSH, queue) == 0 || fail(errno);
  }

  // A background read goes on in the background only when the time-outs let it wait; with
  // those that the component sets it always finishes at once.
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
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const bool ok = overlapped != nullptr
                        ? p->io.read(*overlapped, eventFd(overlapped->hEvent), bytes, count, t, got)
                        : readTimed(p->fd.get(), bytes, count, t, got);
    if (read != nullptr) *read = got;
    return noteIfGone(*p, ok);
  }

  // A background write hands over what the driver takes at once; the rest goes on in the
  // background, and the record's event tells when all of it has been handed over.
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
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const bool ok = overlapped != nullptr
                        ? p->io.write(*overlapped, eventFd(overlapped->hEvent), bytes, count, done)
                        : writeAll(p->fd.get(), bytes, count, t, done);
    if (written != nullptr) *written = done;
    if (done > 0) p->events.transmitted();
    return noteIfGone(*p, ok);
  }

  bool GetOverlappedResult(Handle h, Overlapped& overlapped, std::uint32_t& transferred,
                           bool wait) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    return p->io.result(overlapped, transferred, wait);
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
    const std::int64_t deadline = posix::nowMs() + milliseconds;
    for (;;) {
      std::uint64_t value = 0;
      // Taking the count resets the event: auto-reset, one waiter released per signal.
      if (::read(fd, &value, sizeof value) == sizeof value) return WAIT_OBJECT_0;
      if (errno != EAGAIN && errno != EINTR) return fail(errno), WAIT_FAILED;
      const int left = milliseconds == INFINITE
                           ? -1
                           : static_cast<int>(std::max<std::int64_t>(0, deadline - posix::nowMs()));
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
    if (pollFor(p->fd.get(), 0, 0) & (POLLHUP | POLLERR | POLLNVAL))
      return noteIfGone(*p, fail(EIO));
    int in = 0, out = 0;
    if (::ioctl(p->fd.get(), FIONREAD, &in) != 0) return fail(errno);
    if (::ioctl(p->fd.get(), TIOCOUTQ, &out) != 0) out = 0;
    status.cbInQue = static_cast<std::uint32_t>(in);
    status.cbOutQue = static_cast<std::uint32_t>(out);
    // The driver only counts line errors; the errors since the last look are the ones to report,
    // and looking clears them, as on Windows.
    if (const auto counts = posix::readLineErrorCounts(p->fd.get())) {
      std::lock_guard lock(p->mutex);
      if (p->lineErrors) errors = posix::commErrorsBetween(*p->lineErrors, *counts);
      p->lineErrors = counts;
    }
    return true;
  }

  bool TransmitCommChar(Handle h, char c) override {
    auto p = port(h);
    if (!p) return fail(EBADF);
    std::uint32_t done = 0;
    const bool ok =
        writeAll(p->fd.get(), reinterpret_cast<const std::uint8_t*>(&c), 1, CommTimeouts{}, done);
    if (done > 0) p->events.transmitted();
    return noteIfGone(*p, ok);
  }

  bool GetCommModemStatus(Handle h, std::uint32_t& status) override {
    status = 0;
    auto p = port(h);
    if (!p) return fail(EBADF);
    int lines = 0;
    if (::ioctl(p->fd.get(), TIOCMGET, &lines) != 0) return fail(errno);
    if (lines & TIOCM_CTS) status |= MS_CTS_ON;
    if (lines & TIOCM_DSR) status |= MS_DSR_ON;
    if (lines & TIOCM_RI) status |= 0x0040;  // MS_RING_ON
    if (lines & TIOCM_CD) status |= 0x0080;  // MS_RLSD_ON
    return true;
  }

  // poll() wakes the caller when a byte arrives (VMIN 1 makes one byte enough). A hang-up or a
  // device error also wakes poll, and keeps waking it at once; such a device brings no byte,
  // so the rest of the time is slept instead of spun.
  bool WaitForInput(Handle h, std::uint32_t milliseconds) override {
    const std::int64_t deadline = posix::nowMs() + milliseconds;
    auto p = port(h);
    if (!p) {
      sleepUntil(deadline);
      return fail(EBADF);
    }
    const int fd = p->fd.get();
    tightenTimerSlack();
    for (;;) {
      // Looked at once even with no time left, so a byte already waiting is always seen.
      const std::int64_t left = std::max<std::int64_t>(0, deadline - posix::nowMs());
      const short revents = pollFor(fd, POLLIN, static_cast<int>(left));
      if (revents == 0) {
        if (posix::nowMs() >= deadline) return false;
        continue;
      }
      if (!(revents & (POLLHUP | POLLERR | POLLNVAL))) return true;
      int waiting = 0;
      if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) return true;
      sleepUntil(deadline);
      return false;
    }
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
      // A wait for comm events ends with failure; background operations end as aborted, and
      // their thread with them. The descriptor closes when the last user lets go of it.
      p->events.close();
      p->io.abort();
      // Output that flow control holds back would otherwise keep the final close() waiting, up
      // to the driver's closing_wait (30 s on serial ports).
      ::ioctl(p->fd.get(), TCFLSH, TCOFLUSH);
      return true;
    }
    return ::close(static_cast<int>(h)) == 0 || fail(errno);
  }

  std::uint32_t GetLastError() override { return posix::lastError(); }

  std::string FormatMessage(std::uint32_t code) override {
    if (code == ERROR_IO_PENDING) return "Overlapped I/O operation is in progress.";
    if (code == ERROR_IO_INCOMPLETE) return "Overlapped I/O event is not in a signaled state.";
    if (code == ERROR_OPERATION_ABORTED) return "The I/O operation has been aborted.";
    return std::strerror(static_cast<int>(code));
  }

  void Sleep(std::uint32_t milliseconds) override {
    tightenTimerSlack();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  std::uint64_t monotonicMs() override { return static_cast<std::uint64_t>(posix::nowMs()); }

 private:
  // A pseudo-terminal's slave: Unix98 (majors 136-143) or a legacy BSD one (major 3).
  static bool isPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const unsigned m = major(st.st_rdev);
    return (m >= 136 && m <= 143) || m == 3;
  }

  // A device that hung up (a USB adapter unplugged, the far end of a pseudo-terminal closed)
  // fails its I/O with these; the thread's port trouble then says it disappeared.
  static bool noteIfGone(const Port& p, bool ok) {
    if (ok) return true;
    const std::uint32_t error = posix::lastError();
    if (error == EIO || error == ENXIO || error == ENODEV)
      setLastPortTrouble({PortTroubleKind::Disappeared, p.device, {}, {}, {}});
    return false;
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

  // A run pauses and waits for a few milliseconds thousands of times, and the kernel lets every
  // timed sleep overrun by its timer slack (50 us by default). A thread that waits here asks
  // once for the least slack, so the waits end when they are due.
  static void tightenTimerSlack() {
    thread_local const bool tightened = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tightened;
  }

  static void sleepUntil(std::int64_t deadlineMs) {
    const std::int64_t left = deadlineMs - posix::nowMs();
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(left));
  }

  static bool setLine(int fd, int line, bool on) {
    const int result = ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
    return result == 0 || fail(errno);
  }

  // The eventfd of a record's event object, or -1 when it names none.
  int eventFd(Handle event) {
    return event != NULL_HANDLE && isEvent(event) ? static_cast<int>(event) : -1;
  }

  // A direct read shaped by the time-outs (see posix::ReadPlan).
  static bool readTimed(int fd, std::uint8_t* buffer, std::uint32_t count, const CommTimeouts& t,
                        std::uint32_t& got) {
    posix::ReadPlan plan(t, count, posix::nowMs());
    if (!posix::readAvailable(fd, buffer, count, got)) return false;
    if (got > 0) plan.progress(posix::nowMs());
    if (plan.atOnce()) return true;
    for (;;) {
      const std::int64_t now = posix::nowMs();
      if (plan.finished(got, now)) return true;
      const short revents = pollFor(fd, POLLIN, plan.waitMs(got, now));
      const std::uint32_t before = got;
      if (!posix::readAvailable(fd, buffer, count, got)) return false;
      if (got > before) plan.progress(posix::nowMs());
      if (got == before && (revents & (POLLHUP | POLLERR | POLLNVAL))) return got > 0 || fail(EIO);
    }
  }

  // Every partial write is looped here: returns when the driver has every byte, the write
  // time-out runs out, or the device fails or stalls.
  static bool writeAll(int fd, const std::uint8_t* data, std::uint32_t count, const CommTimeouts& t,
                       std::uint32_t& done) {
    const std::uint64_t total =
        std::uint64_t{t.WriteTotalTimeoutMultiplier} * count + t.WriteTotalTimeoutConstant;
    const std::int64_t start = posix::nowMs();
    const std::int64_t deadline = total > 0 ? start + static_cast<std::int64_t>(total) : -1;
    std::int64_t lastProgress = start;
    for (;;) {
      const std::uint32_t before = done;
      if (const int error = posix::writeAvailable(fd, data, count, done); error != 0)
        return fail(error);
      if (done == count) return true;
      const std::int64_t now = posix::nowMs();
      if (done > before) lastProgress = now;
      if (now - lastProgress >= posix::kWriteStallLimitMs) return fail(ETIMEDOUT);
      int wait = static_cast<int>(posix::kWriteStallLimitMs - (now - lastProgress));
      if (deadline >= 0) {
        if (now >= deadline) return true;  // time-out: the count tells how far it got
        wait = static_cast<int>(std::min<std::int64_t>(wait, deadline - now));
      }
      const short revents = pollFor(fd, POLLOUT, wait);
      if (revents & (POLLHUP | POLLERR | POLLNVAL)) return fail(EIO);
    }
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
