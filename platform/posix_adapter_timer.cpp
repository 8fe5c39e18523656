/*
 * Reads a serial adapter's latency timer, in milliseconds, from the sysfs entry named after the
 * device's file name; no readable non-negative number gives nothing.
 */
#include <filesystem>
#include <fstream>

#include "platform/adapter_timer.h"

namespace r7k::platform {

std::optional<int> adapterLatencyTimerMs(const std::string& device) {
  const std::string name = std::filesystem::path(device).filename().string();
  if (name.empty()) return std::nullopt;
  std::ifstream timer("/sys/class/tty/" + name + "/device/latency_timer");
  int ms = 0;
  if (!(timer >> ms) || ms < 0) return std::nullopt;
  return ms;
}

}  // namespace r7k::platform
