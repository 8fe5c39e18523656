/*
 * Maps Windows-style COM names onto POSIX serial devices. A ports folder, taken from
 * R7K_PORTS_DIR, else XDG_RUNTIME_DIR, else a per-user folder in /tmp, may hold COM<n> entries,
 * and these take precedence. Otherwise COM n is the n-th present device, counted over ttyUSB
 * nodes, then ttyACM, then those ttyS nodes the kernel reports as real. deviceForCom and
 * listComPorts follow the same order, so the listing shows the device that a name would open.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/port_names.h"

namespace r7k::platform {
namespace {

namespace fs = std::filesystem;

// Only names that start with this prefix are rewritten; every other name passes through unchanged.
const std::string kComPrefix = "\\\\.\\COM";

// Devices named prefix + number, present in /dev, in numeric order.
std::vector<std::string> numberedDevices(const std::string& prefix) {
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    // Skips names without the prefix and the bare prefix itself, so a node called just "ttyS" is
    // not taken.
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    const std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
    found.emplace_back(std::stol(digits), entry.path().string());
  }
  // Pairs sort by number first, so ttyUSB10 comes after ttyUSB2 instead of after ttyUSB1.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [number, path] : found) out.push_back(std::move(path));
  return out;
}

// An on-board UART node exists for every possible port; the kernel's port type tells a real one.
bool isRealUart(const std::string& devicePath) {
  std::ifstream type("/sys/class/tty/" + fs::path(devicePath).filename().string() + "/type");
  int value = 0;
  return type >> value && value != 0;
}

}  // namespace

std::string portsFolder() {
  if (const char* dir = std::getenv("R7K_PORTS_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    return std::string(runtime) + "/r7kflash/ports";
  return "/tmp/r7kflash-" + std::to_string(::getuid()) + "/ports";
}

std::vector<std::string> presentSerialDevices() {
  std::vector<std::string> devices = numberedDevices("ttyUSB");
  for (auto& acm : numberedDevices("ttyACM")) devices.push_back(std::move(acm));
  for (auto& uart : numberedDevices("ttyS"))
    if (isRealUart(uart)) devices.push_back(std::move(uart));
  return devices;
}

std::optional<std::string> deviceForCom(int comNumber) {
  if (comNumber < 1) return std::nullopt;
  const fs::path entry = fs::path(portsFolder()) / ("COM" + std::to_string(comNumber));
  std::error_code ec;
  // An entry in the ports folder wins even when it is a dangling link, since is_symlink looks at
  // the link itself.
  if (fs::is_symlink(entry, ec) || fs::exists(entry, ec)) return entry.string();
  const auto devices = presentSerialDevices();
  // COM numbers count from 1: with devices {ttyUSB0, ttyACM0}, COM2 gives ttyACM0.
  if (static_cast<std::size_t>(comNumber) <= devices.size()) return devices[comNumber - 1];
  return std::nullopt;
}

std::string resolvePortName(const std::string& name) {
  if (name.rfind(kComPrefix, 0) != 0) return name;
  const std::string digits = name.substr(kComPrefix.size());
  // Names with more than 9 digits are passed through unchanged, which keeps the stoi call within
  // int range.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) || digits.size() > 9)
    return name;
  if (auto device = deviceForCom(std::stoi(digits))) return *device;
  // A number that reaches nothing opens nothing: keep a path that cannot exist.
  return fs::path(portsFolder()) / ("COM" + digits);
}

bool isSerialDevice(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool portsFolderInUse() { return true; }

std::vector<ComPortEntry> listComPorts(int highest) {
  std::vector<ComPortEntry> entries;
  const auto devices = presentSerialDevices();
  for (int n = 1; n <= highest; ++n) {
    ComPortEntry entry{n, {}, false};
    const fs::path link = fs::path(portsFolder()) / ("COM" + std::to_string(n));
    std::error_code ec;
    if (fs::is_symlink(link, ec)) {
      entry.fromPortsFolder = true;
      const fs::path target = fs::read_symlink(link, ec);
      // A link whose target cannot be read is listed under its own path.
      entry.device = ec ? link.string() : target.string();
    } else if (fs::exists(link, ec)) {
      entry.fromPortsFolder = true;
      entry.device = link.string();
    } else if (static_cast<std::size_t>(n) <= devices.size()) {
      entry.device = devices[n - 1];
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace r7k::platform
