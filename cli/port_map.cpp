#include "cli/port_map.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#include "platform/port_names.h"

namespace r7k::cli {
namespace {

namespace fs = std::filesystem;

bool isCharacterDevice(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

std::string MappedPort::label() const {
  if (!simulated && givenAs.find('/') != std::string::npos) return givenAs;
  return "COM" + std::to_string(comNumber);
}

std::optional<std::vector<MappedPort>> resolvePorts(const std::vector<PortArgument>& ports,
                                                    std::string& error) {
  std::vector<MappedPort> resolved;
  for (const PortArgument& port : ports) {
    std::string device = port.devicePath;
    if (port.comNumber) {
      const auto reached = platform::deviceForCom(*port.comNumber);
      if (!reached || !isCharacterDevice(*reached)) {
        error = "unknown port " + port.text + ": COM" + std::to_string(*port.comNumber) +
                " reaches no serial device (see --list-ports)";
        return std::nullopt;
      }
      device = *reached;
    } else if (!fs::exists(device)) {
      error = "unknown port " + port.text + ": no such device";
      return std::nullopt;
    } else if (!isCharacterDevice(device)) {
      error = "port " + port.text + " is not a serial device";
      return std::nullopt;
    }
    std::error_code ec;
    const fs::path real = fs::canonical(device, ec);
    MappedPort mapped;
    mapped.comNumber = port.comNumber.value_or(0);
    mapped.device = ec ? device : real.string();
    mapped.givenAs = port.text;
    for (const MappedPort& earlier : resolved)
      if (earlier.device == mapped.device) {
        error = "ports " + earlier.givenAs + " and " + port.text + " are the same device " +
                mapped.device;
        return std::nullopt;
      }
    resolved.push_back(std::move(mapped));
  }
  return resolved;
}

bool assignComNumbers(std::vector<MappedPort>& ports) {
  std::set<int> taken;
  for (const MappedPort& port : ports)
    if (port.comNumber != 0) taken.insert(port.comNumber);
  int next = 1;
  for (MappedPort& port : ports) {
    if (port.comNumber != 0) continue;
    while (taken.count(next) != 0) ++next;
    if (next > kHighestComNumber) return false;
    port.comNumber = next;
    taken.insert(next);
  }
  return true;
}

std::unique_ptr<PrivatePortsFolder> PrivatePortsFolder::create(std::string& error) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string pattern = (base / "r7kflash-cli-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a private ports folder in " + base.string();
    return nullptr;
  }
  return std::make_unique<PrivatePortsFolder>(pattern);
}

PrivatePortsFolder::PrivatePortsFolder(std::string path)
    : path_(std::move(path)), installed_(path_) {}

PrivatePortsFolder::~PrivatePortsFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool PrivatePortsFolder::link(int comNumber, const std::string& device, std::string& error) {
  const fs::path entry = fs::path(path_) / ("COM" + std::to_string(comNumber));
  std::error_code ec;
  fs::create_symlink(device, entry, ec);
  if (ec) {
    error = "cannot make " + entry.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace r7k::cli
