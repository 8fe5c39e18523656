/*
 * Wraps a serial API so that each port opened through it is traced. Every call is passed to the
 * inner API first, and what it did is then written to the trace log. A map from handle to label
 * and last bit rate, guarded by its own mutex, ties later calls to their port; calls on handles
 * missing from the map pass through untraced. errno is saved after the inner call and restored
 * after logging, so callers still read the inner call's error.
 */
#include "cli/tracing_serial_api.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/port_names.h"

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
  // Example: the Windows device name \\.\COM3 becomes COM3; any other name, such as a Linux device
  // path, is used whole.
  if (name.rfind(kComPrefix, 0) == 0) return name.substr(4);
  return name;
}

TracingSerialApi::TracingSerialApi(platform::SerialApi& inner, TraceLog& log)
    : ForwardingSerialApi(inner), log_(log) {}

std::string TracingSerialApi::labelOf(platform::Handle h) {
  std::lock_guard lock(portsMutex_);
  const auto found = ports_.find(h);
  return found == ports_.end() ? std::string() : found->second.label;
}

platform::Handle TracingSerialApi::CreateFile(const std::string& path, bool overlapped) {
  const platform::Handle h = inner().CreateFile(path, overlapped);
  const std::string label = portLabelFromName(path);
  KeepErrno keep;
  // A failed open is still noted under the label taken from the path, but it never enters the map,
  // so nothing else on it is traced.
  if (h == platform::INVALID_HANDLE_VALUE) {
    log_.note(label, "open " + path + " failed");
    return h;
  }
  {
    std::lock_guard lock(portsMutex_);
    ports_[h] = OpenPort{label, 0};
  }
  // The device behind the name, so the trace says which device it talked to.
  std::error_code ec;
  // If the resolved name cannot be made canonical, it is shown as it stands; the device is added
  // in brackets only when it differs from the path.
  const std::string reached = platform::resolvePortName(path);
  const std::filesystem::path real = std::filesystem::canonical(reached, ec);
  const std::string device = ec ? reached : real.string();
  log_.note(label, "open " + path + (device != path ? " (" + device + ")" : std::string()));
  return h;
}

bool TracingSerialApi::SetCommState(platform::Handle h, const platform::Dcb& dcb) {
  const bool ok = inner().SetCommState(h, dcb);
  KeepErrno keep;
  std::string label;
  bool changed = false;
  {
    std::lock_guard lock(portsMutex_);
    const auto found = ports_.find(h);
    // Each port enters the map at rate 0, so the first successful setting with a nonzero rate is
    // logged, and later settings are logged only when the rate changes.
    if (found != ports_.end() && ok && found->second.bitRate != dcb.BaudRate) {
      found->second.bitRate = dcb.BaudRate;
      label = found->second.label;
      changed = true;
    }
  }
  // The note is written after the map's lock is released, so the trace file's lock is never taken
  // while the port map's lock is held.
  if (changed) log_.note(label, "speed " + std::to_string(dcb.BaudRate) + " bit/s");
  return ok;
}

bool TracingSerialApi::ReadFile(platform::Handle h, void* buffer, std::uint32_t count,
                                std::uint32_t* read, platform::Overlapped* overlapped) {
  const bool ok = inner().ReadFile(h, buffer, count, read, overlapped);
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
  const bool ok = inner().WriteFile(h, buffer, count, written, overlapped);
  // A successful write with no count pointer is taken to have sent the whole buffer; a failed
  // write logs nothing.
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
    // The port leaves the map before the inner close, and its closing is logged only if it was
    // opened through this wrapper.
    if (const auto found = ports_.find(h); found != ports_.end()) {
      label = found->second.label;
      ports_.erase(found);
    }
  }
  const bool ok = inner().CloseHandle(h);
  if (!label.empty()) {
    KeepErrno keep;
    log_.note(label, "closed");
  }
  return ok;
}

bool TracingSerialApi::TransmitCommChar(platform::Handle h, char c) {
  const bool ok = inner().TransmitCommChar(h, c);
  if (ok) {
    KeepErrno keep;
    const std::uint8_t byte = static_cast<std::uint8_t>(c);
    if (const std::string label = labelOf(h); !label.empty())
      log_.bytes(label, TraceLog::Direction::Sent, {&byte, 1});
  }
  return ok;
}

void TracingSerialApi::Note(platform::Handle h, const std::string& text) {
  inner().Note(h, text);
  KeepErrno keep;
  if (const std::string label = labelOf(h); !label.empty()) log_.note(label, text);
}

}  // namespace r7k::cli
