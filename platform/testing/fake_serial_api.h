#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/serial_api.h"

namespace r7k::platform {

// A serial seam for tests. It records every call with its arguments, fails any call on demand and
// plays a device: bytes a test queues (at once or at a virtual time) become readable, a hook sees
// every write so a test can queue the reply, and the clock is virtual: Sleep advances it at once
// and monotonicMs reads it, so code with long fixed waits runs instantly.
//
// Thread-safe: a worker thread may run the code under test while the test thread queues bytes.
class FakeSerialApi : public SerialApi {
 public:
  // One recorded call. `name` is the member's name; the other fields hold the arguments that the
  // call has (the rest stay at their defaults).
  struct Call {
    std::string name;
    Handle handle = NULL_HANDLE;
    std::string path;                 // CreateFile
    bool overlapped = false;          // CreateFile; ReadFile/WriteFile with a record
    Dcb dcb;                          // SetCommState
    CommTimeouts timeouts;            // SetCommTimeouts
    std::uint32_t value = 0;          // queue size in, mask, escape code, purge flags, count
    std::uint32_t value2 = 0;         // SetupComm: the output queue size
    std::vector<std::uint8_t> bytes;  // WriteFile, TransmitCommChar
  };

  enum class Failure {
    Fail,   // the call reports failure (invalid handle, false, WAIT_FAILED) with the set error
    Throw,  // the call throws std::runtime_error, like a fault inside the system call
  };

  FakeSerialApi();

  // --- Recording ---
  std::vector<Call> calls() const;
  std::vector<std::string> callNames() const;
  std::vector<Call> callsNamed(const std::string& name) const;
  std::optional<Call> lastCall(const std::string& name) const;
  std::size_t countOf(const std::string& name) const;
  void clearCalls();
  // Sleep and monotonicMs are recorded too unless switched off (long polling loops make many).
  void recordClock(bool on);

  // --- Failures ---
  // Makes the call named `name` fail: every call when nth is 0, else only its nth call counted
  // from now (1 = the next one).
  void failCall(const std::string& name, int nth = 0, Failure how = Failure::Fail);
  void clearFailures();
  // The last error that a failing call leaves behind.
  void setFailureError(std::uint32_t code);

  // --- The device ---
  // What GetCommState reports before the first SetCommState; SetCommState replaces it.
  void setDeviceDcb(const Dcb& dcb);
  Dcb deviceDcb() const;
  void setDeviceTimeouts(const CommTimeouts& timeouts);
  CommTimeouts deviceTimeouts() const;
  void setModemStatus(std::uint32_t status);
  void setErrors(std::uint32_t errors);
  // Every read and write fails from now on, like a device that was pulled out.
  void disconnect();
  // The next direct write takes only its first `accepted` bytes. With `thenDisconnect` the device
  // is pulled out in the middle of that write: it fails with the failure error after those bytes,
  // and so does every read and write after it. Without, the write succeeds with the short count,
  // as a driver that took only part of the buffer.
  void writeOnlyPart(std::uint32_t accepted, bool thenDisconnect);
  // Handles (devices and events) created and not yet closed.
  std::size_t openHandleCount() const;
  bool isDeviceOpen() const;
  // DTR and RTS as the escape functions left them (false before any).
  bool dtr() const;
  bool rts() const;

  // --- Playing a modem ---
  void pushInput(std::span<const std::uint8_t> bytes);
  void pushInput(const std::string& bytes);
  // Bytes that become readable once the virtual clock reaches `atMs`.
  void pushInputAt(std::uint64_t atMs, std::span<const std::uint8_t> bytes);
  void pushInputAt(std::uint64_t atMs, const std::string& bytes);
  // Bytes readable now and not yet read.
  std::size_t pendingInput() const;
  // Called after every WriteFile with the bytes written, outside the fake's lock, so the hook may
  // queue a reply.
  void onWrite(std::function<void(std::span<const std::uint8_t>)> hook);
  // Everything written so far, and the same emptied.
  std::vector<std::uint8_t> written() const;
  std::vector<std::uint8_t> takeWritten();
  // Raises comm events for a thread blocked in WaitCommEvent. Receive-character is reported once
  // per arrival of input (pushInput, or scheduled input coming due), not while input waits unread.
  // As Windows documents it: SetCommMask ends a wait under way, which then reports mask 0, and a
  // wait while the event mask is empty fails at once with ERROR_INVALID_PARAMETER.
  void raiseCommEvent(std::uint32_t mask);
  // While held, a background write hands nothing over: it stays pending (ERROR_IO_PENDING) until
  // releaseWrites, which hands its bytes over, stores its count and signals its record's event.
  // An endless WaitForSingleObject blocks, as the system's does, until the event is signalled
  // (releaseWrites) or closed from another thread.
  void holdWrites(bool on);
  void releaseWrites();

  // --- Virtual clock ---
  std::uint64_t now() const;
  void advance(std::uint64_t ms);

  // --- SerialApi ---
  Handle CreateFile(const std::string& path, bool overlapped) override;
  bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool GetCommState(Handle h, Dcb& dcb) override;
  bool SetCommState(Handle h, const Dcb& dcb) override;
  bool GetCommTimeouts(Handle h, CommTimeouts& timeouts) override;
  bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override;
  bool SetCommMask(Handle h, std::uint32_t mask) override;
  bool WaitCommEvent(Handle h, std::uint32_t& mask) override;
  bool EscapeCommFunction(Handle h, std::uint32_t function) override;
  bool PurgeComm(Handle h, std::uint32_t flags) override;
  bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                Overlapped* overlapped) override;
  bool WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written,
                 Overlapped* overlapped) override;
  bool GetOverlappedResult(Handle h, Overlapped& overlapped, std::uint32_t& transferred,
                           bool wait) override;
  Handle CreateEvent() override;
  std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) override;
  bool ClearCommError(Handle h, std::uint32_t& errors, ComStat& status) override;
  bool TransmitCommChar(Handle h, char c) override;
  bool GetCommModemStatus(Handle h, std::uint32_t& status) override;
  // Moves the virtual clock to the arrival of the next scheduled bytes when they come within the
  // time (true), else by the whole time (false); never blocks. Recorded like Sleep.
  bool WaitForInput(Handle h, std::uint32_t milliseconds) override;
  std::uint32_t GetFileSize(Handle h) override;
  bool CloseHandle(Handle h) override;
  std::uint32_t GetLastError() override;
  std::string FormatMessage(std::uint32_t code) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint64_t monotonicMs() override;

  // The handle value of the device the fake opens.
  static constexpr Handle kDeviceHandle = 100;

 private:
  struct Rule {
    std::string name;
    int nth;  // 0: every call; otherwise the number of the call that fails
    Failure how;
  };
  struct Scheduled {
    std::uint64_t at;
    std::vector<std::uint8_t> bytes;
  };

  // Records the call and decides whether it fails (throws for Failure::Throw). Lock held.
  bool enter(Call call);
  bool deviceHandle(Handle h) const { return deviceOpen_ && h == kDeviceHandle; }
  void releaseDue();  // moves scheduled bytes whose time has come into the input queue

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::map<std::string, int> callCounts_;
  std::vector<Rule> rules_;
  bool recordClock_ = true;
  std::uint32_t failureError_ = 5;
  std::uint32_t lastError_ = 0;

  Dcb deviceDcb_;
  CommTimeouts deviceTimeouts_;
  std::uint32_t modemStatus_ = 0;
  std::uint32_t errors_ = 0;
  std::uint32_t mask_ = 0;
  std::uint64_t maskChanges_ = 0;  // SetCommMask calls, for a wait under way to see one
  std::uint32_t raised_ = 0;
  bool arrived_ = false;  // input came since the last receive-character report
  bool deviceOpen_ = false;
  bool disconnected_ = false;
  std::optional<std::uint32_t> partWrite_;  // the next direct write takes only this many bytes
  bool disconnectInWrite_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  std::set<Handle> events_;
  std::set<Handle> signalled_;
  std::map<const Overlapped*, std::uint32_t> finished_;
  struct HeldWrite {
    const Overlapped* record;
    Handle event;
    std::vector<std::uint8_t> bytes;
  };
  bool holdWrites_ = false;
  std::vector<HeldWrite> held_;
  Handle nextEvent_ = 1000;

  std::deque<std::uint8_t> input_;
  std::vector<Scheduled> scheduled_;
  std::vector<std::uint8_t> written_;
  std::function<void(std::span<const std::uint8_t>)> writeHook_;
  std::uint64_t now_ = 1000;
};

}  // namespace r7k::platform
