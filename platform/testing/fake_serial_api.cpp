#include "platform/testing/fake_serial_api.h"

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <utility>

namespace r7k::platform {

FakeSerialApi::FakeSerialApi() {
  // A device that reports settings of its own, so tests can see which fields opening keeps.
  deviceDcb_.BaudRate = 1200;
  deviceDcb_.ByteSize = 7;
  deviceDcb_.Parity = 2;
  deviceDcb_.StopBits = 2;
  deviceDcb_.fTXContinueOnXoff = 1;
  deviceDcb_.fOutxDsrFlow = 1;
  deviceDcb_.fDsrSensitivity = 1;
  deviceDcb_.fNull = 1;
  deviceDcb_.fErrorChar = 1;
  deviceDcb_.fAbortOnError = 1;
  deviceDcb_.XonLim = 2048;
  deviceDcb_.XoffLim = 512;
  deviceDcb_.ErrorChar = '?';
  deviceDcb_.EofChar = 0x1A;
  deviceDcb_.EvtChar = 0x7E;
  // In member order: read interval 50, read multiplier 10, read constant 100, write multiplier 10,
  // write constant 100.
  deviceTimeouts_ = {50, 10, 100, 10, 100};
}

// --- Recording ---

std::vector<FakeSerialApi::Call> FakeSerialApi::calls() const {
  // Returned by value under the lock, so a test can read the log while another thread keeps
  // calling.
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeSerialApi::callNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const Call& c : calls_) names.push_back(c.name);
  return names;
}

std::vector<FakeSerialApi::Call> FakeSerialApi::callsNamed(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.name == name) out.push_back(c);
  return out;
}

std::optional<FakeSerialApi::Call> FakeSerialApi::lastCall(const std::string& name) const {
  std::lock_guard lock(mutex_);
  // Searched from the end, so the newest call of that name is the one returned.
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->name == name) return *it;
  return std::nullopt;
}

std::size_t FakeSerialApi::countOf(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.name == name; }));
}

// Only the log is emptied; the per-name counts that failCall numbers from keep counting every call
// ever made.
void FakeSerialApi::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

void FakeSerialApi::recordClock(bool on) {
  std::lock_guard lock(mutex_);
  // Governs WaitForInput, Sleep and monotonicMs: while off, these three are neither logged nor
  // subject to failure rules.
  recordClock_ = on;
}

// --- Failures ---

void FakeSerialApi::failCall(const std::string& name, int nth, Failure how) {
  std::lock_guard lock(mutex_);
  // nth 0 makes the rule match every call of that name; otherwise nth counts from the calls made
  // so far. Example: after two ReadFile calls, failCall("ReadFile", 1) targets call 3, the next
  // one, and that rule never matches again.
  rules_.push_back({name, nth == 0 ? 0 : callCounts_[name] + nth, how});
}

void FakeSerialApi::clearFailures() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

void FakeSerialApi::setFailureError(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  failureError_ = code;
}

// The caller holds mutex_. The call is counted and logged before the rules are checked, so a
// failed call still shows in the log. The first matching rule wins; a Throw rule throws while the
// caller's lock_guard holds the mutex, and unwinding releases it.
bool FakeSerialApi::enter(Call call) {
  const int number = ++callCounts_[call.name];
  const std::string name = call.name;
  calls_.push_back(std::move(call));
  for (const Rule& r : rules_) {
    if (r.name != name || (r.nth != 0 && r.nth != number)) continue;
    lastError_ = failureError_;
    if (r.how == Failure::Throw) throw std::runtime_error("fake failure in " + name);
    return false;
  }
  return true;
}

// --- The device ---

void FakeSerialApi::setDeviceDcb(const Dcb& dcb) {
  std::lock_guard lock(mutex_);
  deviceDcb_ = dcb;
}

Dcb FakeSerialApi::deviceDcb() const {
  std::lock_guard lock(mutex_);
  return deviceDcb_;
}

void FakeSerialApi::setDeviceTimeouts(const CommTimeouts& timeouts) {
  std::lock_guard lock(mutex_);
  deviceTimeouts_ = timeouts;
}

CommTimeouts FakeSerialApi::deviceTimeouts() const {
  std::lock_guard lock(mutex_);
  return deviceTimeouts_;
}

void FakeSerialApi::setModemStatus(std::uint32_t status) {
  std::lock_guard lock(mutex_);
  modemStatus_ = status;
}

void FakeSerialApi::setErrors(std::uint32_t errors) {
  std::lock_guard lock(mutex_);
  errors_ = errors;
}

// Applies once, to the next direct (not background) write.
void FakeSerialApi::writeOnlyPart(std::uint32_t accepted, bool thenDisconnect) {
  std::lock_guard lock(mutex_);
  partWrite_ = accepted;
  disconnectInWrite_ = thenDisconnect;
}

void FakeSerialApi::disconnect() {
  {
    std::lock_guard lock(mutex_);
    // Stays set until the next successful CreateFile; a reopened device starts connected.
    disconnected_ = true;
  }
  changed_.notify_all();
}

std::size_t FakeSerialApi::openHandleCount() const {
  std::lock_guard lock(mutex_);
  // Each event not yet closed counts as one handle, and the open device as one more.
  return events_.size() + (deviceOpen_ ? 1 : 0);
}

bool FakeSerialApi::isDeviceOpen() const {
  std::lock_guard lock(mutex_);
  return deviceOpen_;
}

bool FakeSerialApi::dtr() const {
  std::lock_guard lock(mutex_);
  return dtr_;
}

bool FakeSerialApi::rts() const {
  std::lock_guard lock(mutex_);
  return rts_;
}

// --- Playing a modem ---

void FakeSerialApi::pushInput(std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    // arrived_ is the pending receive event that WaitCommEvent consumes; it does not track whether
    // input_ still holds bytes, and an empty push never sets it.
    arrived_ = arrived_ || !bytes.empty();
  }
  changed_.notify_all();
}

void FakeSerialApi::pushInput(const std::string& bytes) {
  pushInput(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void FakeSerialApi::pushInputAt(std::uint64_t atMs, std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    scheduled_.push_back({atMs, {bytes.begin(), bytes.end()}});
    // A stable sort keeps entries with the same time in the order they were pushed.
    std::stable_sort(scheduled_.begin(), scheduled_.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
    // Entries already due (time at or before now_) move into the input at once.
    releaseDue();
  }
  changed_.notify_all();
}

void FakeSerialApi::pushInputAt(std::uint64_t atMs, const std::string& bytes) {
  pushInputAt(atMs, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::size_t FakeSerialApi::pendingInput() const {
  std::lock_guard lock(mutex_);
  return input_.size();
}

void FakeSerialApi::onWrite(std::function<void(std::span<const std::uint8_t>)> hook) {
  std::lock_guard lock(mutex_);
  writeHook_ = std::move(hook);
}

std::vector<std::uint8_t> FakeSerialApi::written() const {
  std::lock_guard lock(mutex_);
  return written_;
}

std::vector<std::uint8_t> FakeSerialApi::takeWritten() {
  std::lock_guard lock(mutex_);
  return std::exchange(written_, {});
}

void FakeSerialApi::raiseCommEvent(std::uint32_t mask) {
  {
    std::lock_guard lock(mutex_);
    raised_ |= mask;
  }
  changed_.notify_all();
}

void FakeSerialApi::holdWrites(bool on) {
  std::lock_guard lock(mutex_);
  holdWrites_ = on;
}

// Completes every held write as if it had just finished: its bytes join the record, its count
// becomes available to GetOverlappedResult, and its event is signalled unless that event was
// closed. The hook then receives the bytes of all released writes together, outside the lock.
void FakeSerialApi::releaseWrites() {
  std::function<void(std::span<const std::uint8_t>)> hook;
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard lock(mutex_);
    for (const HeldWrite& w : held_) {
      written_.insert(written_.end(), w.bytes.begin(), w.bytes.end());
      bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
      finished_[w.record] = static_cast<std::uint32_t>(w.bytes.size());
      if (events_.count(w.event)) signalled_.insert(w.event);
    }
    held_.clear();
    hook = writeHook_;
  }
  changed_.notify_all();  // a thread may wait for a released write's event
  if (hook && !bytes.empty()) hook(bytes);
}

// The caller holds the lock. scheduled_ is sorted by time, so the loop stops at the first entry
// still in the future. Example: with now_ 100 and entries at 50, 100 and 150, the first two move
// into input_ and 150 stays.
void FakeSerialApi::releaseDue() {
  while (!scheduled_.empty() && scheduled_.front().at <= now_) {
    input_.insert(input_.end(), scheduled_.front().bytes.begin(), scheduled_.front().bytes.end());
    arrived_ = arrived_ || !scheduled_.front().bytes.empty();
    scheduled_.erase(scheduled_.begin());
  }
}

// --- Virtual clock ---

std::uint64_t FakeSerialApi::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

void FakeSerialApi::advance(std::uint64_t ms) {
  {
    std::lock_guard lock(mutex_);
    now_ += ms;
    releaseDue();
  }
  changed_.notify_all();
}

// --- SerialApi ---

Handle FakeSerialApi::CreateFile(const std::string& path, bool overlapped) {
  std::lock_guard lock(mutex_);
  Call call{.name = "CreateFile", .path = path, .overlapped = overlapped};
  if (!enter(std::move(call))) return INVALID_HANDLE_VALUE;
  // Failure rules are applied before this check, so a rule can fail an open that would otherwise
  // succeed.
  if (deviceOpen_) {  // opened exclusively: a second opener finds it busy
    lastError_ = failureError_;
    return INVALID_HANDLE_VALUE;
  }
  deviceOpen_ = true;
  disconnected_ = false;
  return kDeviceHandle;
}

bool FakeSerialApi::SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) {
  std::lock_guard lock(mutex_);
  // Every member logs the call before the deviceHandle check, so a call on the wrong handle is
  // still logged and counted.
  return enter({.name = "SetupComm", .handle = h, .value = inQueue, .value2 = outQueue}) &&
         deviceHandle(h);
}

bool FakeSerialApi::GetCommState(Handle h, Dcb& dcb) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "GetCommState", .handle = h}) || !deviceHandle(h)) return false;
  dcb = deviceDcb_;
  return true;
}

bool FakeSerialApi::SetCommState(Handle h, const Dcb& dcb) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "SetCommState", .handle = h, .dcb = dcb}) || !deviceHandle(h)) return false;
  deviceDcb_ = dcb;
  return true;
}

bool FakeSerialApi::GetCommTimeouts(Handle h, CommTimeouts& timeouts) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "GetCommTimeouts", .handle = h}) || !deviceHandle(h)) return false;
  timeouts = deviceTimeouts_;
  return true;
}

bool FakeSerialApi::SetCommTimeouts(Handle h, const CommTimeouts& timeouts) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "SetCommTimeouts", .handle = h, .timeouts = timeouts}) || !deviceHandle(h))
    return false;
  deviceTimeouts_ = timeouts;
  return true;
}

bool FakeSerialApi::SetCommMask(Handle h, std::uint32_t mask) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "SetCommMask", .handle = h, .value = mask}) || !deviceHandle(h)) return false;
  mask_ = mask;
  ++maskChanges_;  // a wait under way ends at once, reporting no event
  changed_.notify_all();
  return true;
}

bool FakeSerialApi::WaitCommEvent(Handle h, std::uint32_t& mask) {
  std::unique_lock lock(mutex_);
  // Zeroed first, so each failure reports no event.
  mask = 0;
  if (!enter({.name = "WaitCommEvent", .handle = h}) || !deviceHandle(h)) return false;
  // Windows refuses a wait while the port's event mask is empty.
  if (mask_ == 0) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  // Only a mask change after this wait began can end it; earlier changes are already counted in
  // the snapshot.
  const std::uint64_t changesBefore = maskChanges_;
  changed_.wait(lock, [&] {
    // Wakes for a closed handle, a disconnect, a mask change, a raised event within the mask, or
    // newly arrived bytes while EV_RXCHAR is watched.
    return !deviceHandle(h) || disconnected_ || maskChanges_ != changesBefore ||
           (raised_ & mask_) != 0 || ((mask_ & EV_RXCHAR) && arrived_);
  });
  if (!deviceHandle(h) || disconnected_) return false;
  if (maskChanges_ != changesBefore) return true;  // mask 0
  // Reported events are consumed. Example: mask_ EV_RXCHAR|EV_CTS, raised_ EV_CTS|EV_DSR and
  // arrived_ true give EV_CTS|EV_RXCHAR; raised_ keeps EV_DSR, and arrived_ resets, so the next
  // wait blocks until new bytes come even if unread bytes remain.
  mask = (raised_ & mask_) | ((mask_ & EV_RXCHAR) && arrived_ ? EV_RXCHAR : 0);
  raised_ &= ~mask;
  if (mask & EV_RXCHAR) arrived_ = false;
  return true;
}

bool FakeSerialApi::EscapeCommFunction(Handle h, std::uint32_t function) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "EscapeCommFunction", .handle = h, .value = function}) || !deviceHandle(h))
    return false;
  // Only the four line codes change a line; any other code is logged and succeeds without effect.
  if (function == SETDTR || function == CLRDTR) dtr_ = function == SETDTR;
  if (function == SETRTS || function == CLRRTS) rts_ = function == SETRTS;
  return true;
}

bool FakeSerialApi::PurgeComm(Handle h, std::uint32_t flags) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "PurgeComm", .handle = h, .value = flags}) || !deviceHandle(h)) return false;
  // A transmit purge changes nothing here; held writes stay held.
  if (flags & PURGE_RXCLEAR) {
    input_.clear();
    arrived_ = false;
  }
  return true;
}

bool FakeSerialApi::ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                             Overlapped* overlapped) {
  std::lock_guard lock(mutex_);
  // Zeroed first, so any failure reports no bytes read.
  if (read != nullptr) *read = 0;
  if (!enter(
          {.name = "ReadFile", .handle = h, .overlapped = overlapped != nullptr, .value = count}))
    return false;
  if (!deviceHandle(h) || disconnected_) return false;
  releaseDue();
  // Never waits: it takes what is there now, possibly nothing, and still succeeds. Example: count
  // 10 with 4 bytes queued reads 4.
  const std::uint32_t n = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(input_.size()));
  std::copy_n(input_.begin(), n, static_cast<std::uint8_t*>(buffer));
  input_.erase(input_.begin(), input_.begin() + n);
  if (read != nullptr) *read = n;
  if (overlapped != nullptr) {
    // A background read finishes at once; its count is stored under the record's address for
    // GetOverlappedResult, and the event is signalled only if CreateEvent made it.
    finished_[overlapped] = n;
    signalled_.erase(overlapped->hEvent);  // reset at the start, signalled at the end
    if (events_.count(overlapped->hEvent)) signalled_.insert(overlapped->hEvent);
  }
  return true;
}

bool FakeSerialApi::WriteFile(Handle h, const void* buffer, std::uint32_t count,
                              std::uint32_t* written, Overlapped* overlapped) {
  std::function<void(std::span<const std::uint8_t>)> hook;
  std::vector<std::uint8_t> bytes;
  {
    std::lock_guard lock(mutex_);
    if (written != nullptr) *written = 0;
    const auto* data = static_cast<const std::uint8_t*>(buffer);
    Call call{
        .name = "WriteFile", .handle = h, .overlapped = overlapped != nullptr, .value = count};
    // With a null buffer the log keeps the count but no bytes.
    if (data != nullptr) call.bytes.assign(data, data + count);
    bytes = call.bytes;
    if (!enter(std::move(call)) || !deviceHandle(h) || disconnected_) return false;
    if (overlapped != nullptr) {
      signalled_.erase(overlapped->hEvent);  // reset at the start, signalled at the end
      // Drops an earlier result kept for the same record, so GetOverlappedResult reports it
      // unfinished while the write is held.
      finished_.erase(overlapped);
      // A held write reports ERROR_IO_PENDING; its bytes reach the record and the hook only
      // through releaseWrites, and closing the device drops them.
      if (holdWrites_) {
        held_.push_back({overlapped, overlapped->hEvent, bytes});
        lastError_ = ERROR_IO_PENDING;
        return false;
      }
    }
    // Partial acceptance applies only to direct writes and only once. Example: writeOnlyPart(3)
    // and a write of 10 record 3 bytes and report 3 written; with thenDisconnect the write also
    // fails and later calls fail as disconnected.
    if (overlapped == nullptr && partWrite_) {
      const std::uint32_t accepted = std::min(*partWrite_, count);
      partWrite_.reset();
      bytes.resize(accepted);
      written_.insert(written_.end(), bytes.begin(), bytes.end());
      if (written != nullptr) *written = accepted;
      if (disconnectInWrite_) {
        disconnectInWrite_ = false;
        disconnected_ = true;
        lastError_ = failureError_;
        return false;
      }
      // The modem got no whole frame: nothing for the hook to answer.
    } else {
      written_.insert(written_.end(), bytes.begin(), bytes.end());
      if (written != nullptr) *written = count;
      hook = writeHook_;
    }
    // Reached only by background writes that were not held, which always take the whole count.
    if (overlapped != nullptr) {
      finished_[overlapped] = count;
      if (events_.count(overlapped->hEvent)) signalled_.insert(overlapped->hEvent);
    }
  }
  if (hook) hook(bytes);
  return true;
}

bool FakeSerialApi::GetOverlappedResult(Handle h, Overlapped& overlapped,
                                        std::uint32_t& transferred, bool wait) {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "GetOverlappedResult", .handle = h, .value = wait ? 1u : 0u}) ||
      !deviceHandle(h))
    return false;
  // Results are keyed by the record's address and given out once: a second query of the same
  // record reports ERROR_IO_INCOMPLETE.
  auto it = finished_.find(&overlapped);
  if (it == finished_.end()) {
    lastError_ = ERROR_IO_INCOMPLETE;
    return false;
  }
  transferred = it->second;
  finished_.erase(it);
  return true;
}

Handle FakeSerialApi::CreateEvent() {
  std::lock_guard lock(mutex_);
  if (!enter({.name = "CreateEvent"})) return NULL_HANDLE;
  // Each call hands out a new, increasing handle, never one given out before.
  const Handle h = nextEvent_++;
  events_.insert(h);
  return h;
}

std::uint32_t FakeSerialApi::WaitForSingleObject(Handle event, std::uint32_t milliseconds) {
  std::unique_lock lock(mutex_);
  if (!enter({.name = "WaitForSingleObject", .handle = event, .value = milliseconds}) ||
      !events_.count(event))
    return WAIT_FAILED;
  // Taking the signal resets it, as an auto-reset event does.
  if (signalled_.erase(event) != 0) return WAIT_OBJECT_0;
  if (milliseconds == INFINITE) {
    // As the system's wait: it ends only when another thread signals the event (releaseWrites)
    // or closes it.
    changed_.wait(lock, [&] { return signalled_.count(event) != 0 || events_.count(event) == 0; });
    // Closing the event ends the wait with WAIT_FAILED.
    return signalled_.erase(event) != 0 ? WAIT_OBJECT_0 : WAIT_FAILED;
  }
  // A finite wait passes in virtual time.
  now_ += milliseconds;
  releaseDue();
  return WAIT_TIMEOUT;
}

bool FakeSerialApi::ClearCommError(Handle h, std::uint32_t& errors, ComStat& status) {
  std::lock_guard lock(mutex_);
  errors = 0;
  status = {};
  if (!enter({.name = "ClearCommError", .handle = h}) || !deviceHandle(h) || disconnected_)
    return false;
  releaseDue();
  // Errors are reported once and then cleared; the input count is taken after due bytes arrive,
  // and the output count stays zero.
  errors = std::exchange(errors_, 0);
  status.cbInQue = static_cast<std::uint32_t>(input_.size());
  return true;
}

bool FakeSerialApi::TransmitCommChar(Handle h, char c) {
  std::function<void(std::span<const std::uint8_t>)> hook;
  const std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(c)};
  {
    std::lock_guard lock(mutex_);
    if (!enter({.name = "TransmitCommChar", .handle = h, .bytes = bytes}) || !deviceHandle(h) ||
        disconnected_)
      return false;
    // Goes around holdWrites and writeOnlyPart: the byte is always recorded whole and at once.
    written_.push_back(bytes.front());
    hook = writeHook_;
  }
  if (hook) hook(bytes);
  return true;
}

bool FakeSerialApi::GetCommModemStatus(Handle h, std::uint32_t& status) {
  std::lock_guard lock(mutex_);
  status = 0;
  if (!enter({.name = "GetCommModemStatus", .handle = h}) || !deviceHandle(h)) return false;
  status = modemStatus_;
  return true;
}

bool FakeSerialApi::WaitForInput(Handle h, std::uint32_t milliseconds) {
  bool ready = false;
  {
    std::lock_guard lock(mutex_);
    // With clock recording off, the call counts as entered without being logged; with it on, a
    // failure rule makes the whole time pass without a byte.
    const bool entered =
        !recordClock_ || enter({.name = "WaitForInput", .handle = h, .value = milliseconds});
    const std::uint64_t deadline = now_ + milliseconds;
    releaseDue();
    // Only an open, connected device brings bytes; otherwise the whole time passes.
    while (entered && deviceHandle(h) && !disconnected_) {
      if (!input_.empty()) {
        ready = true;
        break;
      }
      // The clock jumps to each scheduled arrival within the deadline. Example: now 0, wait 100
      // and bytes due at 40 end with the clock at 40 and true; bytes due at 150 end with the clock
      // at 100 and false. Bytes due exactly at the deadline still count.
      if (scheduled_.empty() || scheduled_.front().at > deadline) break;
      now_ = scheduled_.front().at;
      releaseDue();
    }
    if (!ready) {
      now_ = deadline;
      releaseDue();
    }
  }
  // The clock moved and bytes may have become due, so waiting threads recheck.
  changed_.notify_all();
  return ready;
}

std::uint32_t FakeSerialApi::GetFileSize(Handle h) {
  std::lock_guard lock(mutex_);
  // An open device has size 0; a failure gives 0xFFFFFFFF.
  if (!enter({.name = "GetFileSize", .handle = h}) || !deviceHandle(h)) return 0xFFFFFFFF;
  return 0;
}

bool FakeSerialApi::CloseHandle(Handle h) {
  bool closed = false;
  {
    std::lock_guard lock(mutex_);
    if (!enter({.name = "CloseHandle", .handle = h})) return false;
    // Closing the device drops unread input and held writes but keeps stored results of finished
    // background operations.
    if (deviceHandle(h)) {
      deviceOpen_ = false;
      input_.clear();
      arrived_ = false;
      held_.clear();  // aborted with the handle
      closed = true;
    } else if (events_.erase(h) != 0) {
      signalled_.erase(h);
      closed = true;
    }
  }
  changed_.notify_all();
  return closed;
}

std::uint32_t FakeSerialApi::GetLastError() {
  std::lock_guard lock(mutex_);
  // One last error is kept for all threads, set by failures and by pending or incomplete
  // background calls.
  return lastError_;
}

std::string FakeSerialApi::FormatMessage(std::uint32_t code) {
  return "fake error " + std::to_string(code);
}

void FakeSerialApi::Sleep(std::uint32_t milliseconds) {
  {
    std::lock_guard lock(mutex_);
    // The result of enter is ignored, so a failing rule cannot stop time from passing; a Throw
    // rule still throws.
    if (recordClock_) enter({.name = "Sleep", .value = milliseconds});
    now_ += milliseconds;
    releaseDue();
  }
  changed_.notify_all();
  // Time passes at once, but the thread still gives way: a loop of pauses (an event thread that
  // waits between failed passes) must not starve the threads it waits for.
  std::this_thread::yield();
}

std::uint64_t FakeSerialApi::monotonicMs() {
  std::lock_guard lock(mutex_);
  // Like Sleep, logged only while clock recording is on; it reads the virtual clock and never
  // moves it.
  if (recordClock_) enter({.name = "monotonicMs"});
  return now_;
}

}  // namespace r7k::platform
