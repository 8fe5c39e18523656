/*
 * Runs overlapped reads and writes on a non-blocking fd. Each call first moves what it can on the
 * caller's thread, and only the rest goes to a worker thread that polls the fd together with a
 * wake eventfd. settle stores each outcome per Overlapped record in outcomes_ and signals the
 * record's event, and result() collects and erases it. The mutex guards both operation slots, the
 * outcomes and aborted_; abort stops the thread and fails whatever is still under way.
 */
#include "platform/posix/posix_background_io.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace r7k::platform::posix {

BackgroundIo::BackgroundIo(int fd, std::function<void()> transmitted)
    : fd_(fd),
      transmitted_(std::move(transmitted)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BackgroundIo::~BackgroundIo() { abort(); }

bool BackgroundIo::read(Overlapped& record, int event, std::uint8_t* buffer, std::uint32_t count,
                        const CommTimeouts& timeouts, std::uint32_t& done) {
  done = 0;
  {
    std::lock_guard lock(mutex_);
    if (read_) return fail(EBUSY);  // its bytes and these would interleave
  }
  const std::int64_t start = nowMs();
  Operation op{&record, event, buffer, nullptr, count, 0, ReadPlan(timeouts, count, start), start};
  // A failed immediate read is still settled, so a later result() on the record reports the same
  // error.
  if (!readAvailable(fd_, buffer, count, op.done)) {
    const std::uint32_t error = lastError();
    std::lock_guard lock(mutex_);
    settle(op, false, error);
    return fail(static_cast<int>(error));
  }
  if (op.done > 0) op.plan.progress(start);
  std::lock_guard lock(mutex_);
  // Finished at once, the outcome is still stored, so result() works on the record either way.
  if (op.plan.atOnce() || op.plan.finished(op.done, start)) {
    settle(op, true, 0);
    done = op.done;
    return true;
  }
  return begin(read_, op);
}

bool BackgroundIo::write(Overlapped& record, int event, const std::uint8_t* data,
                         std::uint32_t count, std::uint32_t& done) {
  done = 0;
  const std::int64_t start = nowMs();
  // Writes carry an empty plan; lastProgressMs starts the stall clock at the call.
  Operation op{&record, event, nullptr, data, count, 0, ReadPlan({}, 0, start), start};
  std::unique_lock lock(mutex_);
  // A second write while one is under way would mix their bytes on the line.
  if (write_) return fail(EBUSY);
  // Unlocked during the write so the worker and result() callers are not held up.
  lock.unlock();
  const int error = writeAvailable(fd_, data, count, op.done);
  lock.lock();
  if (error != 0) {
    settle(op, false, static_cast<std::uint32_t>(error));
    return fail(error);
  }
  // A partial write goes on in the background with op.done carried over, so the worker continues
  // from that byte.
  if (op.done == count) {
    settle(op, true, 0);
    done = op.done;
    return true;
  }
  return begin(write_, op);
}

// Lock held. Hands the operation to the thread, which is started on first need.
bool BackgroundIo::begin(std::optional<Operation>& slot, Operation op) {
  // An occupied slot gives EBUSY; after abort, or without a wake fd, EBADF.
  if (slot || aborted_ || !wake_.valid()) return fail(slot ? EBUSY : EBADF);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      return fail(EAGAIN);
    }
  }
  // Clears a signal left by an earlier operation so it is not taken for this one's end.
  if (op.event >= 0) takeEventFd(op.event);  // a new operation starts unsignalled
  // Marked pending before the slot is filled, so result() sees pending rather than EINVAL.
  outcomes_[op.record] = Outcome{true, false, 0, 0};
  slot = op;
  signalEventFd(wake_.get());
  // fail returns false with ERROR_IO_PENDING as the last error, the way a pending overlapped call
  // reports.
  return fail(static_cast<int>(ERROR_IO_PENDING));
}

// Lock held. Stores the outcome and signals the record's event.
void BackgroundIo::settle(const Operation& op, bool ok, std::uint32_t error) {
  outcomes_[op.record] = Outcome{false, ok, op.done, error};
  if (op.event >= 0) {
    // The event is cleared before it is signalled.
    takeEventFd(op.event);
    signalEventFd(op.event);
  }
  settled_.notify_all();
}

bool BackgroundIo::result(const Overlapped& record, std::uint32_t& transferred, bool wait) {
  std::unique_lock lock(mutex_);
  auto it = outcomes_.find(&record);
  // A record never started here, or already collected, gives EINVAL.
  if (it == outcomes_.end()) return fail(EINVAL);
  if (it->second.pending) {
    if (!wait) return fail(static_cast<int>(ERROR_IO_INCOMPLETE));
    settled_.wait(lock, [&] {
      // Looked up again after each wakeup, since another result() call may have erased the entry
      // meanwhile.
      it = outcomes_.find(&record);
      return it == outcomes_.end() || !it->second.pending;
    });
    if (it == outcomes_.end()) return fail(EINVAL);
  }
  const Outcome outcome = it->second;
  // Erased once collected, so asking twice about one record gives EINVAL the second time.
  outcomes_.erase(it);
  transferred = outcome.count;
  return outcome.ok || fail(static_cast<int>(outcome.error));
}

bool BackgroundIo::writePending() const {
  std::lock_guard lock(mutex_);
  return write_.has_value();
}

void BackgroundIo::abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    if (wake_.valid()) signalEventFd(wake_.get());
  }
  // Joined without the lock, which run needs in order to see aborted_ and leave.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (std::optional<Operation>* slot : {&read_, &write_}) {
    if (!*slot) continue;
    // Anything still in a slot fails with ERROR_OPERATION_ABORTED, which also wakes result()
    // waiters.
    settle(**slot, false, ERROR_OPERATION_ABORTED);
    slot->reset();
  }
}

void BackgroundIo::run() {
  std::unique_lock lock(mutex_);
  while (!aborted_) {
    const std::int64_t now = nowMs();
    // -1 makes poll wait until the wake fd or the device stirs.
    int timeout = -1;
    short events = 0;
    if (read_) {
      events |= POLLIN;
      timeout = read_->plan.waitMs(read_->done, now);
    }
    if (write_) {
      events |= POLLOUT;
      // Time left before the write counts as stalled; clamped at 0 so an overdue stall is judged
      // at once.
      const int stall = static_cast<int>(
          std::max<std::int64_t>(0, write_->lastProgressMs + kWriteStallLimitMs - now));
      timeout = timeout < 0 ? stall : std::min(timeout, stall);
    }
    lock.unlock();
    // With both slots empty only the wake fd is polled.
    pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {fd_, events, 0}};
    const int n = retryEintr([&] { return ::poll(fds, events != 0 ? 2 : 1, timeout); });
    takeEventFd(wake_.get());
    lock.lock();
    if (aborted_) break;
    // On a timeout (n of 0) progress still runs with no revents, so read deadlines and write
    // stalls are judged.
    const bool wrote = progress(n > 0 ? fds[1].revents : 0);
    if (wrote && transmitted_) {
      lock.unlock();
      // Called without the lock so the callback may take locks of its own.
      transmitted_();
      lock.lock();
    }
  }
}

// Lock held; the device is non-blocking, so nothing here waits.
bool BackgroundIo::progress(short revents) {
  const std::int64_t now = nowMs();
  const bool hungUp = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  bool wrote = false;
  if (write_) {
    Operation& w = *write_;
    const std::uint32_t before = w.done;
    const int error = writeAvailable(fd_, w.out, w.count, w.done);
    wrote = w.done > before;
    if (wrote) w.lastProgressMs = now;
    if (error != 0) {
      settle(w, false, static_cast<std::uint32_t>(error));
      write_.reset();
    } else if (w.done == w.count) {
      settle(w, true, 0);
      write_.reset();
    } else if (hungUp || now - w.lastProgressMs >= kWriteStallLimitMs) {
      settle(w, false, hungUp ? EIO : ETIMEDOUT);
      write_.reset();
    }
  }
  if (read_) {
    Operation& r = *read_;
    const std::uint32_t before = r.done;
    if (!readAvailable(fd_, r.in, r.count, r.done)) {
      settle(r, false, lastError());
      read_.reset();
    } else {
      if (r.done > before) r.plan.progress(now);
      // After a hang-up a read that got nothing new this round ends successfully with what it has,
      // possibly 0 bytes.
      if (r.plan.finished(r.done, now) || (hungUp && r.done == before)) {
        settle(r, true, 0);
        read_.reset();
      }
    }
  }
  return wrote;
}

}  // namespace r7k::platform::posix
