/*
 * Maps the user's port words to real serial devices and gives each one a COM number, so that runs
 * which open ports only by COM number reach the intended device. resolvePorts turns each word into
 * a canonical device path and rejects duplicates. assignComNumbers then numbers the ports that
 * have no number yet. PrivatePortsFolder makes a temporary folder and installs it through its
 * ScopedPortsFolder member, and link adds COMn symlinks to the devices. The folder and its entries
 * are removed when the object is destroyed.
 */
#include "cli/port_map.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>

#include "platform/port_names.h"

namespace r7k::cli {
namespace {

namespace fs = std::filesystem;

// Each try draws a fresh six-letter name, and a name clash just moves on to the next try, so up to
// this many clashes are tolerated.
constexpr int kFolderNameTries = 100;

// A new folder "r7kflash-cli-XXXXXX" in `base` that no one else has; empty when none could be made.
std::string makeUniqueFolder(const fs::path& base) {
  std::random_device seed;
  std::mt19937 random(seed());
  constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // sizeof kLetters counts the terminating NUL, so the bound sizeof - 2 is the last real letter:
  // the 62 letters get indices 0 to 61.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < kFolderNameTries; ++attempt) {
    std::string name = "r7kflash-cli-";
    for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
    std::error_code ec;
    const fs::path folder = base / name;
    // create_directory returns true only when it made the folder itself, so a true result means
    // the name belongs to this call and not to one made earlier.
    if (fs::create_directory(folder, ec)) {
      // Narrows access to the owner alone. A failure here only overwrites ec and is ignored, and
      // the folder is still used.
      fs::permissions(folder, fs::perms::owner_all, ec);
      return folder.string();
    }
    // Any error other than an existing name, such as an unwritable base, ends the search at once
    // instead of trying the other names.
    if (ec && ec != std::errc::file_exists) return {};
  }
  return {};
}

}  // namespace

std::string MappedPort::label() const {
  // A word containing '/' is a path the user gave and is shown as given. A simulated port, or any
  // word without '/', is named COMn from its number.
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
      // Both a number that reaches nothing and one that reaches something isSerialDevice rejects
      // are reported as reaching no serial device.
      if (!reached || !platform::isSerialDevice(*reached)) {
        error = "unknown port " + port.text + ": COM" + std::to_string(*port.comNumber) +
                " reaches no serial device (see --list-ports)";
        return std::nullopt;
      }
      device = *reached;
    } else if (!fs::exists(device)) {
      error = "unknown port " + port.text + ": no such device";
      return std::nullopt;
    } else if (!platform::isSerialDevice(device)) {
      error = "port " + port.text + " is not a serial device";
      return std::nullopt;
    }
    std::error_code ec;
    // Following symlinks lets a link and its target compare equal in the duplicate check below.
    // When canonical fails, the path as found is kept.
    const fs::path real = fs::canonical(device, ec);
    MappedPort mapped;
    // A port given as a path gets 0 here, which assignComNumbers later treats as needing a number.
    mapped.comNumber = port.comNumber.value_or(0);
    mapped.device = ec ? device : real.string();
    mapped.givenAs = port.text;
    // Each new port is compared with all earlier ones, and the first duplicate stops the whole
    // resolution, naming both words.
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
  // Example: for ports COM2, a path, COM1 and another path, taken is {1,2}, so the paths get 3 and
  // 4 in their order.
  int next = 1;
  for (MappedPort& port : ports) {
    if (port.comNumber != 0) continue;
    while (taken.count(next) != 0) ++next;
    // next only grows, so once it passes kHighestComNumber every later port would fail too. Ports
    // numbered before that keep their new numbers even though false is returned.
    if (next > kHighestComNumber) return false;
    port.comNumber = next;
    taken.insert(next);
  }
  return true;
}

std::unique_ptr<PrivatePortsFolder> PrivatePortsFolder::create(std::string& error) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  // When the temporary directory cannot be found, /tmp is used instead.
  if (ec) base = "/tmp";
  const std::string folder = makeUniqueFolder(base);
  if (folder.empty()) {
    error = "cannot make a private ports folder in " + base.string();
    return nullptr;
  }
  return std::make_unique<PrivatePortsFolder>(folder);
}

// installed_ is declared after path_, so it is built from the already-filled path_ and not from
// the moved-from parameter.
PrivatePortsFolder::PrivatePortsFolder(std::string path)
    : path_(std::move(path)), installed_(path_) {}

PrivatePortsFolder::~PrivatePortsFolder() {
  std::error_code ec;
  // This runs in the destructor body, before installed_ is destroyed. Errors are ignored, so a
  // folder that cannot be removed stays behind.
  fs::remove_all(path_, ec);
}

bool PrivatePortsFolder::link(int comNumber, const std::string& device, std::string& error) {
  const fs::path entry = fs::path(path_) / ("COM" + std::to_string(comNumber));
  std::error_code ec;
  // The entry COMn is a symlink to device. An existing entry of that name makes this fail, and the
  // message then carries the system's reason.
  fs::create_symlink(device, entry, ec);
  if (ec) {
    error = "cannot make " + entry.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace r7k::cli
