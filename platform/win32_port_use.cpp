// The port list's details on Windows: a COM port has no lock files or device nodes to look at, and
// who holds a port is not told by the system; a port that another program holds fails to open with
// access denied. Only whether the device exists is answered here.
#include <windows.h>

#include "platform/port_use.h"

namespace r7k::platform {

std::vector<PortDetails> portDetails(const std::vector<std::string>& devices) {
  std::vector<PortDetails> out;
  for (const std::string& device : devices) {
    PortDetails details;
    details.device = device;
    char target[512];
    // "COM3" or "\\.\COM3": the DOS device name is defined while the port is present.
    std::string name = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
    details.exists = !device.empty() && ::QueryDosDeviceA(name.c_str(), target, sizeof target) != 0;
    details.mayOpen = details.exists;  // unknown until opened
    out.push_back(std::move(details));
  }
  return out;
}

}  // namespace r7k::platform
