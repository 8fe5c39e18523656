/*
 * Emulates WaitCommEvent on a Linux tty. wait() looks for new input through an edge-triggered
 * epoll, for an emptied output queue after a transmission, and for modem-line and error changes
 * through the interrupt counters or, failing those, the line bits. setMask, transmitted and close
 * change shared state under the mutex and signal the wake eventfd, so a blocked wait looks again.
 * Line changes are measured against a baseline that setMask retakes.
 */
#include "platform/posix/posix_comm_events.h"

#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace r7k::platform::posix {

namespace {

constexpr std::uint32_t kLineMask = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;
// How often the output queue is looked at while it drains, and the modem lines while watched.
constexpr int kDrainPollMs = 5;
// Line changes and draining announce themselves through no fd, so wait polls at these periods
// while watching them.
constexpr int kLinePollMs = 10;

}  // namespace

CommEvents::CommEvents(int fd, std::function<bool()> writeBusy)
    : fd_(fd),
      writeBusy_(std::move(writeBusy)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (epoll_.valid()) {
    epoll_event ev{};
    // Edge-triggered: readiness means bytes arrived since the last look, not bytes still unread.
    ev.events = EPOLLIN | EPOLLET;
    ev.data.fd = fd_;
    // If adding fails, epoll_ is dropped.
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd_, &ev) != 0) epoll_ = UniqueFd();
  }
  takeLineBaseline();
}

void CommEvents::setMask(std::uint32_t mask) {
  {
    std::lock_guard lock(mutex_);
    mask_ = mask;
    if (!(mask & EV_TXEMPTY)) sent_ = false;
    // A wait under way returns true with no events.
    if (waiting_) maskChanged_ = true;
    // Changes made before the new mask do not count.
    takeLineBaseline();
  }
  signalEventFd(wake_.get());
}

void CommEvents::transmitted() {
  {
    std::lock_guard lock(mutex_);
    if (!(mask_ & EV_TXEMPTY)) return;
    sent_ = true;
  }
  signalEventFd(wake_.get());
}

void CommEvents::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  signalEventFd(wake_.get());
}

bool CommEvents::wait(std::uint32_t& mask) {
  mask = 0;
  std::unique_lock lock(mutex_);
  if (closed_ || !ready()) return fail(EBADF);
  waiting_ = true;
  maskChanged_ = false;
  // Declared after the lock, so it clears waiting_ while the lock is still held on every return.
  struct Leave {
    bool& waiting;
    ~Leave() { waiting = false; }
  } leave{waiting_};

  for (;;) {
    if (closed_) return fail(EBADF);
    if (maskChanged_) return true;  // the mask changed under the wait: nothing to report
    lock.unlock();
    epoll_event ev{};
    // Zero time-outs: these looks never block, so they run unlocked.
    const bool arrived = retryEintr([&] { return ::epoll_wait(epoll_.get(), &ev, 1, 0); }) > 0 &&
                         (ev.events & EPOLLIN);
    const bool hungUp = pollFor(fd_, 0, 0) & (POLLHUP | POLLERR | POLLNVAL);
    const bool writing = writeBusy_ && writeBusy_();
    int outQueue = 0;
    // A failed query counts as an empty output queue.
    if (::ioctl(fd_, TIOCOUTQ, &outQueue) != 0) outQueue = 0;
    lock.lock();
    if (closed_) return fail(EBADF);
    if (hungUp) return fail(EIO);

    std::uint32_t got = 0;
    if (arrived && (mask_ & EV_RXCHAR)) got |= EV_RXCHAR;
    bool draining = false;
    // EV_TXEMPTY needs a transmission, no write under way and an empty output queue; while bytes
    // remain, wait polls every kDrainPollMs.
    if (sent_ && (mask_ & EV_TXEMPTY) && !writing) {
      if (outQueue == 0) {
        got |= EV_TXEMPTY;
        sent_ = false;
      } else {
        draining = true;
      }
    }
    bool polled = false;
    if (mask_ & kLineMask) got |= lineEvents(polled) & mask_;
    if (got != 0) {
      mask = got;
      return true;
    }

    // -1 when nothing is polled: only input, the wake fd or a hang-up ends the poll.
    const int timeout = draining ? kDrainPollMs : (polled ? kLinePollMs : -1);
    lock.unlock();
    pollfd fds[3] = {{epoll_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {fd_, 0, 0}};
    retryEintr([&] { return ::poll(fds, 3, timeout); });
    takeEventFd(wake_.get());
    lock.lock();
  }
}

// Lock held.
void CommEvents::takeLineBaseline() {
  serial_icounter_struct c{};
  // Counters are preferred to line bits: they catch a line that flips and flips back between two
  // looks.
  counted_ = ::ioctl(fd_, TIOCGICOUNT, &c) == 0;
  if (counted_) {
    const int counts[6] = {c.cts, c.dsr, c.dcd,
                           c.rng, c.brk, c.frame + c.overrun + c.parity + c.buf_overrun};
    std::copy(std::begin(counts), std::end(counts), counts_);
  }
  hasLines_ = ::ioctl(fd_, TIOCMGET, &lines_) == 0;
}

// Lock held.
std::uint32_t CommEvents::lineEvents(bool& polled) {
  std::uint32_t events = 0;
  polled = counted_ || hasLines_;
  if (counted_) {
    serial_icounter_struct c{};
    // A failed read reports nothing this time and keeps the old baseline.
    if (::ioctl(fd_, TIOCGICOUNT, &c) != 0) return 0;
    const int counts[6] = {c.cts, c.dsr, c.dcd,
                           c.rng, c.brk, c.frame + c.overrun + c.parity + c.buf_overrun};
    constexpr std::uint32_t bits[6] = {EV_CTS, EV_DSR, EV_RLSD, EV_RING, EV_BREAK, EV_ERR};
    for (int i = 0; i < 6; ++i)
      if (counts[i] != counts_[i]) events |= bits[i];
    std::copy(std::begin(counts), std::end(counts), counts_);
    return events;
  }
  if (hasLines_) {
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) return 0;
    const int changed = lines ^ lines_;
    if (changed & TIOCM_CTS) events |= EV_CTS;
    if (changed & TIOCM_DSR) events |= EV_DSR;
    if (changed & TIOCM_CD) events |= EV_RLSD;
    // Ring is reported only as RI rises (0 to 1), while the other lines report a change either
    // way.
    if ((changed & TIOCM_RI) && (lines & TIOCM_RI)) events |= EV_RING;
    lines_ = lines;
  }
  return events;
}

}  // namespace r7k::platform::posix
