/*
 * Maps Windows-style COM names to Linux device paths. A COM number first looks for an entry COMn
 * in a per-user ports folder, used only when the folder and its parent pass ownership and
 * permission checks. Otherwise it counts through the present devices: ttyUSB, then ttyACM, then
 * ttyS nodes backed by a real UART, each group in numeric order. The folder comes from an
 * installed setting, R7K_PORTS_DIR, XDG_RUNTIME_DIR or /tmp, tried in that order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/port_names.h"

namespace r7k::platform {
namespace {

namespace fs = std::filesystem;

// Matches names such as \\.\COM3; any other name is returned unchanged.
const std::string kComPrefix = "\\\\.\\COM";

// Devices named prefix + number, present in /dev, in numeric order.
std::vector<std::string> numberedDevices(const std::string& prefix) {
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    // rfind at position 0 is a prefix test; a name that is only the prefix carries no number.
    if (name.rfind(prefix, 0) != 0 || name.size() == prefix.size()) continue;
    const std::string digits = name.substr(prefix.size());
    if (!std::all_of(digits.begin(), digits.end(), ::isdigit)) continue;
    found.emplace_back(std::stol(digits), entry.path().string());
  }
  // Sorting by number puts ttyUSB10 after ttyUSB2, which a text sort would not.
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [number, path] : found) out.push_back(std::move(path));
  return out;
}

// An on-board UART node exists for every possible port; the kernel's port type tells a real one.
bool isRealUart(const std::string& devicePath) {
  std::ifstream type("/sys/class/tty/" + fs::path(devicePath).filename().string() + "/type");
  int value = 0;
  // A missing or unreadable type file, or type 0, leaves the node out.
  return type >> value && value != 0;
}

std::string modeText(mode_t mode) {
  char text[8];
  // Example: a folder with mode 040755 prints 0755; only permission and special bits are kept.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why a folder that someone other than this user (or root) could change may not be trusted, or
// empty. `what` names the folder in the text.
std::string ownershipFault(const struct stat& info, const std::string& what, bool rootMayOwn) {
  const uid_t me = ::geteuid();
  // Root ownership is accepted only when rootMayOwn is set, which the parent check uses.
  const bool ownerOk = info.st_uid == me || (rootMayOwn && info.st_uid == 0);
  if (!ownerOk)
    return what + " is owned by uid " + std::to_string(info.st_uid) + ", not by you (uid " +
           std::to_string(me) + ")";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return what + " is writable by group or others (mode " + modeText(info.st_mode) + ")";
  return {};
}

// The ports folder, when it exists and may be trusted. An untrusted one is reported once.
std::optional<fs::path> trustedPortsFolder() {
  const std::string folder = portsFolder();
  const PortsFolderCheck check = checkPortsFolder(folder);
  if (check.usable()) return fs::path(folder);
  if (check.exists) {
    // The static set and mutex limit the warning to one per folder path per process, from any
    // thread.
    static std::mutex mutex;
    static std::set<std::string> warned;
    const std::lock_guard lock(mutex);
    if (warned.insert(folder).second)
      std::fprintf(stderr,
                   "%s: warning: ignoring the ports folder %s: %s; COM numbers reach only the "
                   "serial devices present\n",
                   program_invocation_short_name, folder.c_str(), check.problem.c_str());
  }
  return std::nullopt;
}

}  // namespace

PortsFolderCheck checkPortsFolder(const std::string& folder) {
  PortsFolderCheck check;
  std::error_code ec;
  // canonical resolves links, so the checks judge the real folder and its real parent; an
  // unresolvable path reports exists false.
  const fs::path real = fs::canonical(folder, ec);
  struct stat info {};
  if (ec || ::stat(real.c_str(), &info) != 0) return check;
  check.exists = true;
  if (!S_ISDIR(info.st_mode)) {
    check.problem = "it is not a folder";
    return check;
  }
  // The folder itself must belong to the effective user; root ownership is not accepted here.
  check.problem = ownershipFault(info, "it", false);
  if (!check.problem.empty()) return check;
  const fs::path parent = real.parent_path();
  struct stat parentInfo {};
  if (::stat(parent.c_str(), &parentInfo) != 0) {
    check.problem = "its parent folder " + parent.string() + " cannot be examined";
    return check;
  }
  // In a sticky folder such as /tmp nobody but the owner can rename or remove the folder.
  const bool stickyOfTrusted = (parentInfo.st_mode & S_ISVTX) != 0 &&
                               (parentInfo.st_uid == 0 || parentInfo.st_uid == ::geteuid());
  // Otherwise, whoever may write the parent could rename or replace the folder, so the parent must
  // be root's or this user's and not group- or world-writable.
  if (!stickyOfTrusted)
    check.problem = ownershipFault(parentInfo, "its parent folder " + parent.string(), true);
  return check;
}

bool createPortsFolder(std::string& error) {
  const fs::path folder = portsFolder();
  fs::path partial;
  // Each prefix of the path is made in turn with mode 0700; existing parts pass here and are
  // judged by the check below.
  for (const fs::path& part : folder) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot create " + partial.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  const PortsFolderCheck check = checkPortsFolder(folder);
  if (!check.exists) {
    error = "cannot create " + folder.string();
    return false;
  }
  if (!check.usable()) {
    error = "the ports folder " + folder.string() + " may not be used: " + check.problem;
    return false;
  }
  return true;
}

std::string portsFolder() {
  if (const std::string* installed = installedPortsFolder()) return *installed;
  if (const char* dir = std::getenv("R7K_PORTS_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0')
    return std::string(runtime) + "/r7kflash/ports";
  // The uid-named folder under /tmp passes the parent check through the sticky-folder rule when
  // /tmp is root's and sticky.
  return "/tmp/r7kflash-" + std::to_string(::getuid()) + "/ports";
}

std::vector<std::string> presentSerialDevices() {
  // The groups are concatenated, so plugging in a USB adapter shifts the COM numbers of ttyACM and
  // ttyS devices.
  std::vector<std::string> devices = numberedDevices("ttyUSB");
  for (auto& acm : numberedDevices("ttyACM")) devices.push_back(std::move(acm));
  for (auto& uart : numberedDevices("ttyS"))
    if (isRealUart(uart)) devices.push_back(std::move(uart));
  return devices;
}

std::optional<std::string> deviceForCom(int comNumber) {
  if (comNumber < 1) return std::nullopt;
  if (const auto folder = trustedPortsFolder()) {
    const fs::path entry = *folder / ("COM" + std::to_string(comNumber));
    std::error_code ec;
    // A dangling link counts, because is_symlink sees the link even where exists, which follows
    // it, is false.
    if (fs::is_symlink(entry, ec) || fs::exists(entry, ec)) return entry.string();
  }
  const auto devices = presentSerialDevices();
  // Example: with two devices present, COM2 is the second one and COM3 finds nothing.
  if (static_cast<std::size_t>(comNumber) <= devices.size()) return devices[comNumber - 1];
  return std::nullopt;
}

std::string resolvePortName(const std::string& name) {
  if (name.rfind(kComPrefix, 0) != 0) return name;
  const std::string digits = name.substr(kComPrefix.size());
  // At most nine digits keeps stoi within int range.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), ::isdigit) || digits.size() > 9)
    return name;
  if (auto device = deviceForCom(std::stoi(digits))) return *device;
  // A number that reaches nothing opens nothing: its entry in a trusted folder, which only this
  // user could make, else the empty path, which never opens.
  if (const auto folder = trustedPortsFolder()) return *folder / ("COM" + digits);
  return {};
}

bool isSerialDevice(const std::string& path) {
  struct stat info {};
  // stat follows links, so a ports-folder link to a character device counts.
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

bool portsFolderInUse() { return true; }

std::vector<ComPortEntry> listComPorts(int highest) {
  std::vector<ComPortEntry> entries;
  const auto devices = presentSerialDevices();
  const auto folder = trustedPortsFolder();
  for (int n = 1; n <= highest; ++n) {
    ComPortEntry entry{n, {}, false, false};
    const fs::path link = folder ? *folder / ("COM" + std::to_string(n)) : fs::path();
    std::error_code ec;
    if (!folder) {
      if (static_cast<std::size_t>(n) <= devices.size()) entry.device = devices[n - 1];
    } else if (fs::is_symlink(link, ec)) {
      entry.fromPortsFolder = true;
      const fs::path target = fs::read_symlink(link, ec);
      // A link whose target cannot be read is shown by its own path.
      entry.device = ec ? link.string() : target.string();
    } else if (fs::exists(link, ec)) {
      entry.fromPortsFolder = true;
      entry.device = link.string();
    } else if (static_cast<std::size_t>(n) <= devices.size()) {
      entry.device = devices[n - 1];
    }
    // Folder entries are tested through the link, which exists follows, so a dangling link is
    // listed but not present.
    entry.present = !entry.device.empty() &&
                    fs::exists(entry.fromPortsFolder ? link : fs::path(entry.device), ec);
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace r7k::platform
