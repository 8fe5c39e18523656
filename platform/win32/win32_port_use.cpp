// The port list's details on Windows: a COM port has no lock files or device nodes to look at, and
// who holds a port is not told by the system; a port that another program holds fails to open with
// access denied. Only whether the device exists is answered here: the system answers that for a
// port's DOS device name ("COM3"), never for the device name the registry gives it.
#include "platform/port_names.h"
#include "platform/port_use.h"

namespace r7k::platform {

std::vector<PortDetails> portDetails(const std::vector<std::string>& devices) {
  std::vector<PortDetails> out;
  for (const std::string& device : devices) {
    PortDetails details;
    details.device = device;
    const auto name = comNameOf(device);
    details.exists = name && dosDeviceTarget(*name).has_value();
    details.mayOpen = details.exists;  // unknown until opened
    out.push_back(std::move(details));
  }
  return out;
}

}  // namespace r7k::platform
