/*
 * Wraps a serial API so that every direct read and write on a port is also recorded under the
 * port's name. CreateFile maps each new handle to the path it was opened with. note appends the
 * bytes moved to that name's Wire, trims it to the last kBytesKept, and keeps the message of the
 * first failure; CloseHandle drops the mapping. begin clears a name's record before a run, and
 * summary renders it afterwards as runs of TX and RX hex bytes. One mutex guards both maps.
 */
#include "records/wire_recorder.h"

#include <cerrno>
#include <cstdio>
#include <optional>

namespace r7k::records {

void WireRecorder::begin(const std::string& name) {
  std::lock_guard lock(mutex_);
  // Assigning a fresh Wire also clears a failure left by an earlier run; the handle-to-name
  // mapping is untouched.
  wires_[name] = Wire{};
}

WireSummary WireRecorder::summary(const std::string& name) {
  std::lock_guard lock(mutex_);
  WireSummary summary;
  const auto found = wires_.find(name);
  // An unknown name gives an empty summary with no failure.
  if (found == wires_.end()) return summary;
  const Wire& wire = found->second;
  summary.deviceFailed = wire.failed;
  summary.failure = wire.failure;
  // direction starts empty, so the first byte opens a label with no leading space, and a label is
  // written again only when the direction changes. Sending 05 and then reading 06 06 gives "TX 05
  // RX 06 06".
  std::optional<bool> direction;
  for (const auto& [sent, byte] : wire.bytes) {
    if (direction != sent) {
      if (direction) summary.lastBytes += ' ';
      summary.lastBytes += sent ? "TX" : "RX";
      direction = sent;
    }
    // " %02X" is three characters plus the terminator.
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", byte);
    summary.lastBytes += hex;
  }
  return summary;
}

platform::Handle WireRecorder::CreateFile(const std::string& path, bool overlapped) {
  const platform::Handle h = inner().CreateFile(path, overlapped);
  if (h == platform::INVALID_HANDLE_VALUE) return h;
  // The lock and the map insert may change errno, and the caller may read it after CreateFile
  // returns, so it is put back.
  const int saved = errno;
  {
    std::lock_guard lock(mutex_);
    names_[h] = path;
  }
  errno = saved;
  return h;
}

bool WireRecorder::ReadFile(platform::Handle h, void* buffer, std::uint32_t count,
                            std::uint32_t* read, platform::Overlapped* overlapped) {
  const bool ok = inner().ReadFile(h, buffer, count, read, overlapped);
  // Background transfers finish elsewhere; a flashing run reads and writes directly.
  if (overlapped == nullptr) note(h, false, buffer, ok && read != nullptr ? *read : 0, ok);
  return ok;
}

bool WireRecorder::WriteFile(platform::Handle h, const void* buffer, std::uint32_t count,
                             std::uint32_t* written, platform::Overlapped* overlapped) {
  const bool ok = inner().WriteFile(h, buffer, count, written, overlapped);
  // The written count is used even when the call failed, so the bytes of a partial write are kept.
  if (overlapped == nullptr) note(h, true, buffer, written != nullptr ? *written : 0, ok);
  return ok;
}

bool WireRecorder::CloseHandle(platform::Handle h) {
  {
    std::lock_guard lock(mutex_);
    // Erased before closing, so a transfer on this handle value after the close is not recorded
    // under the old name.
    names_.erase(h);
  }
  return inner().CloseHandle(h);
}

void WireRecorder::note(platform::Handle h, bool sent, const void* data, std::uint32_t count,
                        bool ok) {
  // The caller reads the error of a failed call after this returns: keep it.
  const int saved = errno;
  // The error code is fetched first, before the lock or the message formatting could overwrite it.
  const std::uint32_t error = ok ? 0 : inner().GetLastError();
  {
    std::lock_guard lock(mutex_);
    const auto name = names_.find(h);
    // Handles that did not come through this CreateFile have no name and are not recorded.
    if (name != names_.end()) {
      Wire& wire = wires_[name->second];
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      // Each byte is pushed and then the oldest is dropped, so the deque ends with at most
      // kBytesKept entries.
      for (std::uint32_t i = 0; bytes != nullptr && i < count; ++i) {
        wire.bytes.emplace_back(sent, bytes[i]);
        if (wire.bytes.size() > kBytesKept) wire.bytes.pop_front();
      }
      // Only the first failure is described; later ones leave its message in place.
      if (!ok && !wire.failed) {
        wire.failed = true;
        wire.failure =
            std::string(sent ? "write" : "read") + " failed: " + inner().FormatMessage(error);
      }
    }
  }
  errno = saved;
}

}  // namespace r7k::records
