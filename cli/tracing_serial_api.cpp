#include "cli/tracing_serial_api.h"

#include <cerrno>

namespace r7k::cli {
namespace {

const std::string kComPrefix = "\\\\.\\COM";

// Writing the log must not change the error that the caller reads after a failed call.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_;
};

std::span<const std::uint8_t> asBytes(const void* buffer, std::uint32_t count) {
  return {static_cast<const std::uint8_t*>(buffer), count};
}

}  // namespace

std::string portLabelFromName(const std::string& name) {
  if (name.rfind(kComPrefix, 0) == 0) return name.substr(4);
  return name;
}

TracingSerialApi::TracingSerialApi(platform::SerialApi& inner, TraceLog& log)
    : inner_(inner), log_(log) {}

std::string TracingSerialApi::labelOf(platform::Handle h) {
  std::lock_guard lock(portsMutex_);
  const auto found = ports_.find(h);
  return found == ports_.end() ? std::string() : found->second.label;
}

platform::Handle TracingSerialApi::CreateFile(const std::string& path, bool overlapped) {
  const platform::Handle h = inner_.CreateFile(path, overlapped);
  const std::string label = portLabelFromName(path);
  KeepErrno keep;
  if (h == platform::INVALID_HANDLE_VALUE) {
    log_.note(label, "open " + path + " failed");
    return h;
  }
  {
    std::lock_guard lock(portsMutex_);
    ports_[h] = OpenPort{label, 0};
  }
  log_.note(label, "open " + path);
  return h;
}

bool TracingSerialApi::SetCommState(platform::Handle h, const platform::Dcb& dcb) {
  const bool ok = inner_.SetCommState(h, dcb);
  KeepErrno keep;
  std::string label;
  bool changed = false;
  {
    std::lock_guard lock(portsMutex_);
    const auto found = ports_.find(h);
    if (found != ports_.end() && ok && found->second.bitRate != dcb.BaudRate) {
      found->second.bitRate = dcb.BaudRate;
      label = found->second.label;
      changed = true;
    }
  }
  if (changed) log_.note(label, "speed " + std::to_string(dcb.BaudRate) + " bit/s");
  return ok;
}

bool TracingSerialApi::ReadFile(platform::Handle h, void* buffer, std::uint32_t count,
                                std::uint32_t* read, platform::Overlapped* overlapped) {
  const bool ok = inner_.ReadFile(h, buffer, count, read, overlapped);
  // Direct reads are traced; background reads (never used by a flashing run) finish elsewhere.
  if (ok && read != nullptr && *read > 0) {
    KeepErrno keep;
    if (const std::string label = labelOf(h); !label.empty())
      log_.bytes(label, TraceLog::Direction::Received, asBytes(buffer, *read));
  }
  return ok;
}

bool TracingSerialApi::WriteFile(platform::Handle h, const void* buffer, std::uint32_t count,
                                 std::uint32_t* written, platform::Overlapped* overlapped) {
  const bool ok = inner_.WriteFile(h, buffer, count, written, overlapped);
  const std::uint32_t sent = (ok && written != nullptr) ? *written : (ok ? count : 0);
  if (sent > 0) {
    KeepErrno keep;
    if (const std::string label = labelOf(h); !label.empty())
      log_.bytes(label, TraceLog::Direction::Sent, asBytes(buffer, sent));
  }
  return ok;
}

bool TracingSerialApi::CloseHandle(platform::Handle h) {
  std::string label;
  {
    std::lock_guard lock(portsMutex_);
    if (const auto found = ports_.find(h); found != ports_.end()) {
      label = found->second.label;
      ports_.erase(found);
    }
  }
  const bool ok = inner_.CloseHandle(h);
  if (!label.empty()) {
    KeepErrno keep;
    log_.note(label, "closed");
  }
  return ok;
}

// Calls that carry no bytes of the modem's are forwarded as they are.

bool TracingSerialApi::SetupComm(platform::Handle h, std::uint32_t inQueue,
                                 std::uint32_t outQueue) {
  return inner_.SetupComm(h, inQueue, outQueue);
}
bool TracingSerialApi::GetCommState(platform::Handle h, platform::Dcb& dcb) {
  return inner_.GetCommState(h, dcb);
}
bool TracingSerialApi::GetCommTimeouts(platform::Handle h, platform::CommTimeouts& timeouts) {
  return inner_.GetCommTimeouts(h, timeouts);
}
bool TracingSerialApi::SetCommTimeouts(platform::Handle h, const platform::CommTimeouts& timeouts) {
  return inner_.SetCommTimeouts(h, timeouts);
}
bool TracingSerialApi::SetCommMask(platform::Handle h, std::uint32_t mask) {
  return inner_.SetCommMask(h, mask);
}
bool TracingSerialApi::WaitCommEvent(platform::Handle h, std::uint32_t& mask) {
  return inner_.WaitCommEvent(h, mask);
}
bool TracingSerialApi::EscapeCommFunction(platform::Handle h, std::uint32_t function) {
  return inner_.EscapeCommFunction(h, function);
}
bool TracingSerialApi::PurgeComm(platform::Handle h, std::uint32_t flags) {
  return inner_.PurgeComm(h, flags);
}
bool TracingSerialApi::GetOverlappedResult(platform::Handle h, platform::Overlapped& overlapped,
                                           std::uint32_t& transferred, bool wait) {
  return inner_.GetOverlappedResult(h, overlapped, transferred, wait);
}
platform::Handle TracingSerialApi::CreateEvent() { return inner_.CreateEvent(); }
std::uint32_t TracingSerialApi::WaitForSingleObject(platform::Handle event,
                                                    std::uint32_t milliseconds) {
  return inner_.WaitForSingleObject(event, milliseconds);
}
bool TracingSerialApi::ClearCommError(platform::Handle h, std::uint32_t& errors,
                                      platform::ComStat& status) {
  return inner_.ClearCommError(h, errors, status);
}
bool TracingSerialApi::TransmitCommChar(platform::Handle h, char c) {
  const bool ok = inner_.TransmitCommChar(h, c);
  if (ok) {
    KeepErrno keep;
    const std::uint8_t byte = static_cast<std::uint8_t>(c);
    if (const std::string label = labelOf(h); !label.empty())
      log_.bytes(label, TraceLog::Direction::Sent, {&byte, 1});
  }
  return ok;
}
bool TracingSerialApi::GetCommModemStatus(platform::Handle h, std::uint32_t& status) {
  return inner_.GetCommModemStatus(h, status);
}
// Nothing passes the wire while waiting, so nothing is traced.
bool TracingSerialApi::WaitForInput(platform::Handle h, std::uint32_t milliseconds) {
  return inner_.WaitForInput(h, milliseconds);
}
std::uint32_t TracingSerialApi::GetFileSize(platform::Handle h) { return inner_.GetFileSize(h); }
std::uint32_t TracingSerialApi::GetLastError() { return inner_.GetLastError(); }
std::string TracingSerialApi::FormatMessage(std::uint32_t code) {
  return inner_.FormatMessage(code);
}
void TracingSerialApi::Sleep(std::uint32_t milliseconds) { inner_.Sleep(milliseconds); }
std::uint64_t TracingSerialApi::monotonicMs() { return inner_.monotonicMs(); }

}  // namespace r7k::cli
