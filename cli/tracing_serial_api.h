#pragma once
#include <map>
#include <mutex>
#include <string>

#include "cli/trace_log.h"
#include "platform/forwarding_serial_api.h"

namespace r7k::cli {

// A serial seam that forwards every call to another one and writes what passes the wire to the
// trace log: each byte written and read, with the port it belongs to, plus the opening, the speed
// changes and the closing of each port. Installed with platform::ScopedSerialApi before the runs
// start and removed after they end.
class TracingSerialApi : public platform::ForwardingSerialApi {
 public:
  TracingSerialApi(platform::SerialApi& inner, TraceLog& log);

  platform::Handle CreateFile(const std::string& path, bool overlapped) override;
  bool SetCommState(platform::Handle h, const platform::Dcb& dcb) override;
  bool ReadFile(platform::Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                platform::Overlapped* overlapped) override;
  bool WriteFile(platform::Handle h, const void* buffer, std::uint32_t count,
                 std::uint32_t* written, platform::Overlapped* overlapped) override;
  bool TransmitCommChar(platform::Handle h, char c) override;
  bool CloseHandle(platform::Handle h) override;
  void Note(platform::Handle h, const std::string& text) override;

 private:
  struct OpenPort {
    std::string label;
    std::uint32_t bitRate = 0;
  };
  // The label of an open port's handle; empty for any other handle (events).
  std::string labelOf(platform::Handle h);

  TraceLog& log_;
  std::mutex portsMutex_;
  std::map<platform::Handle, OpenPort> ports_;
};

// "COM3" for the name "\\.\COM3"; any other name as it stands.
std::string portLabelFromName(const std::string& name);

}  // namespace r7k::cli
