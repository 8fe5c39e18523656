#pragma once
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "platform/forwarding_serial_api.h"

namespace r7k::records {

// What passed a port's wire during one run.
struct WireSummary {
  std::string lastBytes;      // the last bytes both ways: "TX 05 RX 06 TX 48 ...", at most 256
  bool deviceFailed = false;  // a read or write failed: the device hung up or went away
  std::string failure;        // the system's words for the first such failure
};

// A serial seam that keeps, for each port name ("\\.\COM3"), the last 256 bytes written and read
// and whether the device failed a read or a write. Installed with platform::ScopedSerialApi around
// the runs; a front end starts a port's record before a run and reads it after.
class WireRecorder : public platform::ForwardingSerialApi {
 public:
  static constexpr std::size_t kBytesKept = 256;

  explicit WireRecorder(platform::SerialApi& inner) : ForwardingSerialApi(inner) {}

  // Forgets what the port under `name` exchanged so far.
  void begin(const std::string& name);
  WireSummary summary(const std::string& name);

  platform::Handle CreateFile(const std::string& path, bool overlapped) override;
  bool ReadFile(platform::Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                platform::Overlapped* overlapped) override;
  bool WriteFile(platform::Handle h, const void* buffer, std::uint32_t count,
                 std::uint32_t* written, platform::Overlapped* overlapped) override;
  bool CloseHandle(platform::Handle h) override;

 private:
  struct Wire {
    std::deque<std::pair<bool, std::uint8_t>> bytes;  // (sent, byte), oldest first
    bool failed = false;
    std::string failure;
  };
  // Notes a direct transfer on an open port: the bytes it moved and, when it failed, why.
  void note(platform::Handle h, bool sent, const void* data, std::uint32_t count, bool ok);

  std::mutex mutex_;
  std::map<platform::Handle, std::string> names_;
  std::map<std::string, Wire> wires_;
};

}  // namespace r7k::records
