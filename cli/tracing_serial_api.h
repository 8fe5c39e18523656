#pragma once
#include <map>
#include <mutex>
#include <string>

#include "cli/trace_log.h"
#include "platform/serial_api.h"

namespace r7k::cli {

// A serial seam that forwards every call to another one and writes what passes the wire to the
// trace log: each byte written and read, with the port it belongs to, plus the opening, the speed
// changes and the closing of each port. Installed with platform::ScopedSerialApi before the runs
// start and removed after they end.
class TracingSerialApi : public platform::SerialApi {
 public:
  TracingSerialApi(platform::SerialApi& inner, TraceLog& log);

  platform::Handle CreateFile(const std::string& path, bool overlapped) override;
  bool SetupComm(platform::Handle h, std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool GetCommState(platform::Handle h, platform::Dcb& dcb) override;
  bool SetCommState(platform::Handle h, const platform::Dcb& dcb) override;
  bool GetCommTimeouts(platform::Handle h, platform::CommTimeouts& timeouts) override;
  bool SetCommTimeouts(platform::Handle h, const platform::CommTimeouts& timeouts) override;
  bool SetCommMask(platform::Handle h, std::uint32_t mask) override;
  bool WaitCommEvent(platform::Handle h, std::uint32_t& mask) override;
  bool EscapeCommFunction(platform::Handle h, std::uint32_t function) override;
  bool PurgeComm(platform::Handle h, std::uint32_t flags) override;
  bool ReadFile(platform::Handle h, void* buffer, std::uint32_t count, std::uint32_t* read,
                platform::Overlapped* overlapped) override;
  bool WriteFile(platform::Handle h, const void* buffer, std::uint32_t count,
                 std::uint32_t* written, platform::Overlapped* overlapped) override;
  bool GetOverlappedResult(platform::Handle h, platform::Overlapped& overlapped,
                           std::uint32_t& transferred, bool wait) override;
  platform::Handle CreateEvent() override;
  std::uint32_t WaitForSingleObject(platform::Handle event, std::uint32_t milliseconds) override;
  bool ClearCommError(platform::Handle h, std::uint32_t& errors,
                      platform::ComStat& status) override;
  bool TransmitCommChar(platform::Handle h, char c) override;
  bool GetCommModemStatus(platform::Handle h, std::uint32_t& status) override;
  bool WaitForInput(platform::Handle h, std::uint32_t milliseconds) override;
  std::uint32_t GetFileSize(platform::Handle h) override;
  bool CloseHandle(platform::Handle h) override;
  std::uint32_t GetLastError() override;
  std::string FormatMessage(std::uint32_t code) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint64_t monotonicMs() override;

 private:
  struct OpenPort {
    std::string label;
    std::uint32_t bitRate = 0;
  };
  // The label of an open port's handle; empty for any other handle (events).
  std::string labelOf(platform::Handle h);

  platform::SerialApi& inner_;
  TraceLog& log_;
  std::mutex portsMutex_;
  std::map<platform::Handle, OpenPort> ports_;
};

// "COM3" for the name "\\.\COM3"; any other name as it stands.
std::string portLabelFromName(const std::string& name);

}  // namespace r7k::cli
