#include <filesystem>

#include "platform/adapter_timer.h"
#include "platform/posix/posix_port_use.h"

namespace r7k::platform {

// As the port list reads it: the tty's device in sysfs.
std::optional<int> adapterLatencyTimerMs(const std::string& device) {
  const std::string name = std::filesystem::path(device).filename().string();
  if (name.empty()) return std::nullopt;
  PortDetails details;
  posix::readSysfsDetails("/sys/class/tty", name, details);
  return details.latencyTimerMs;
}

}  // namespace r7k::platform
