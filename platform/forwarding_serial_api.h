/*
 * Passes every SerialApi call straight to the wrapped seam and returns its answer unchanged, so a
 * subclass overrides only the calls it wants to watch and inherits plain forwarding for the rest.
 * A watching override does its own recording and still reaches the real call through inner(). The
 * wrapped seam keeps all state, including handles, events and the last error, so every call on
 * this object, watched or not, acts on that one seam.
 */
#pragma once
#include "platform/serial_api.h"

namespace r7k::platform {

// A serial seam that hands every call on to another one unchanged: the base of seams that watch
// the calls on their way (the byte trace, the run log's wire record) and override only the calls
// they watch.
class ForwardingSerialApi : public SerialApi {
 public:
  // Only a reference is held: the wrapped seam must outlive this object, which neither owns nor
  // closes it.
  explicit ForwardingSerialApi(SerialApi& inner) : inner_(inner) {}

  Handle CreateFile(const std::string& path, bool overlapped) override {
    return inner_.CreateFile(path, overlapped);
  }
  bool SetupComm(Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
    return inner_.SetupComm(h, inQueue, outQueue);
  }
  bool GetCommState(Handle h, Dcb& dcb) override { return inner_.GetCommState(h, dcb); }
  bool SetCommState(Handle h, const Dcb& dcb) override { return inner_.SetCommState(h, dcb); }
  bool GetCommTimeouts(Handle h, CommTimeouts& timeouts) override {
    return inner_.GetCommTimeouts(h, timeouts);
  }
  bool SetCommTimeouts(Handle h, const CommTimeouts& timeouts) override {
    return inner_.SetCommTimeouts(h, timeouts);
  }
  bool SetCommMask(Handle h, std::uint32_t mask) override { return inner_.SetCommMask(h, mask); }
  bool WaitCommEvent(Handle h, std::uint32_t& mask) override {
    return inner_.WaitCommEvent(h, mask);
  }
  bool EscapeCommFunction(Handle h, std::uint32_t function) override {
    return inner_.EscapeCommFunction(h, function);
  }
  bool PurgeComm(Handle h, std::uint32_t flags) override { return inner_.PurgeComm(h, flags); }
  // An overlapped read that goes on in the background returns before its bytes are known; its
  // count arrives later through GetOverlappedResult, so a watcher of read bytes has to look there
  // too.
  bool ReadFile(Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                Overlapped* overlapped) override {
    return inner_.ReadFile(h, buffer, count, read, overlapped);
  }
  // The pointer to the overlapped record goes through unchanged, so GetOverlappedResult must be
  // given the same record on this seam to find the operation.
  bool WriteFile(Handle h, const void* buffer, std::uint32_t count, std::uint32_t* written,
                 Overlapped* overlapped) override {
    return inner_.WriteFile(h, buffer, count, written, overlapped);
  }
  bool GetOverlappedResult(Handle h, Overlapped& overlapped, std::uint32_t& transferred,
                           bool wait) override {
    return inner_.GetOverlappedResult(h, overlapped, transferred, wait);
  }
  Handle CreateEvent() override { return inner_.CreateEvent(); }
  std::uint32_t WaitForSingleObject(Handle event, std::uint32_t milliseconds) override {
    return inner_.WaitForSingleObject(event, milliseconds);
  }
  bool ClearCommError(Handle h, std::uint32_t& errors, ComStat& status) override {
    return inner_.ClearCommError(h, errors, status);
  }
  bool TransmitCommChar(Handle h, char c) override { return inner_.TransmitCommChar(h, c); }
  bool GetCommModemStatus(Handle h, std::uint32_t& status) override {
    return inner_.GetCommModemStatus(h, status);
  }
  // Nothing passes the wire while waiting, so watchers have nothing to see here.
  bool WaitForInput(Handle h, std::uint32_t milliseconds) override {
    return inner_.WaitForInput(h, milliseconds);
  }
  std::uint32_t GetFileSize(Handle h) override { return inner_.GetFileSize(h); }
  bool CloseHandle(Handle h) override { return inner_.CloseHandle(h); }
  // The last error is the wrapped seam's, set by the forwarded calls there; an override that makes
  // further inner calls before returning can replace it.
  std::uint32_t GetLastError() override { return inner_.GetLastError(); }
  std::string FormatMessage(std::uint32_t code) override { return inner_.FormatMessage(code); }
  void Note(Handle h, const std::string& text) override { inner_.Note(h, text); }
  void Sleep(std::uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  // Using the wrapped seam's clock keeps a watcher's timestamps on the same scale as the timings
  // inside it.
  std::uint64_t monotonicMs() override { return inner_.monotonicMs(); }

 protected:
  // Lets a subclass make the real call from inside its override without recursing into its own
  // overrides.
  SerialApi& inner() { return inner_; }

 private:
  SerialApi& inner_;
};

}  // namespace r7k::platform
