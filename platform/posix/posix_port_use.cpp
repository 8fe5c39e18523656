// Who uses a serial device on Linux: UUCP lock files in the lock folder, descriptors listed under
// /proc/<pid>/fd, and flock(2) locks listed in /proc/locks (visible for every process, even where
// an ordinary user may not look into another user's descriptors). Details for the port list come
// from sysfs.
#include "platform/posix/posix_port_use.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/posix/posix_io.h"

namespace r7k::platform::posix {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockFolderVariable = "R7K_LOCK_DIR";
// How long a lock whose owner has the device closed may take to go, and how often to look.
constexpr std::int64_t kLockGoingMs = 250;
constexpr unsigned kLockPollMs = 5;

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string processName(int pid) { return firstLine("/proc/" + std::to_string(pid) + "/comm"); }

bool processAlive(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The pid that a lock file names: ASCII digits (padded with blanks), or the four-byte binary form
// of old systems; 0 when it names none.
int lockFilePid(const std::string& lockPath) {
  std::ifstream in(lockPath, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (content.size() == sizeof(int) &&
      !std::all_of(content.begin(), content.end(),
                   [](unsigned char c) { return std::isprint(c); })) {
    int pid = 0;
    std::memcpy(&pid, content.data(), sizeof pid);
    return pid > 0 ? pid : 0;
  }
  std::size_t at = content.find_first_not_of(" \t");
  if (at == std::string::npos || !std::isdigit(static_cast<unsigned char>(content[at]))) return 0;
  long pid = 0;
  for (; at < content.size() && std::isdigit(static_cast<unsigned char>(content[at])); ++at) {
    pid = pid * 10 + (content[at] - '0');
    if (pid > 0x3FFFFFFF) return 0;
  }
  return static_cast<int>(pid);
}

struct DeviceId {
  bool valid = false;
  dev_t rdev = 0;  // the device number, what a descriptor of it reports
  dev_t dev = 0;   // the node's file system and inode, what /proc/locks reports
  ino_t inode = 0;
};

DeviceId deviceId(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) return {};
  return {true, info.st_rdev, info.st_dev, info.st_ino};
}

void addHolder(std::vector<PortHolder>& holders, int pid) {
  for (const PortHolder& known : holders)
    if (known.pid == pid) return;
  holders.push_back({pid, processName(pid)});
}

// Processes holding an flock(2) lock on one of the nodes, from /proc/locks.
void addFlockHolders(const std::vector<DeviceId>& ids, std::vector<std::vector<PortHolder>>& out) {
  std::ifstream locks("/proc/locks");
  const int self = ::getpid();
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, place;
    int pid = 0;
    if (!(fields >> number >> kind) || kind != "FLOCK") continue;  // "->" marks a waiter
    if (!(fields >> advisory >> mode >> pid >> place) || pid == self) continue;
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(place.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
    for (std::size_t i = 0; i < ids.size(); ++i)
      if (ids[i].valid && ::major(ids[i].dev) == major && ::minor(ids[i].dev) == minor &&
          ids[i].inode == inode)
        addHolder(out[i], pid);
  }
}

}  // namespace

std::string lockFolder() {
  if (const char* dir = std::getenv(kLockFolderVariable); dir != nullptr && *dir != '\0')
    return dir;
  for (const char* dir : {"/var/lock", "/run/lock"})
    if (isDirectory(dir)) return dir;
  return {};
}

std::string lockFileName(const std::string& device) {
  return "LCK.." + fs::path(device).filename().string();
}

UucpLock::~UucpLock() { release(); }

UucpLock::UucpLock(UucpLock&& other) noexcept : path_(std::exchange(other.path_, {})) {}

UucpLock& UucpLock::operator=(UucpLock&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void UucpLock::release() {
  if (path_.empty()) return;
  // Only our own lock is removed: one taken over by another process stays.
  if (lockFilePid(path_) == ::getpid()) ::unlink(path_.c_str());
  path_.clear();
}

UucpLock::Outcome UucpLock::take(const std::string& folder, const std::string& device,
                                 PortHolder& holder) {
  release();
  const std::string lockPath = (fs::path(folder) / lockFileName(device)).string();
  // The file is written whole under a private name, then linked to the lock's name: another
  // program never sees a lock file without its pid, and of two takers only one link succeeds.
  std::string scratch = (fs::path(folder) / "LCK..r7k-XXXXXX").string();
  const int fd = folder.empty() ? -1 : ::mkstemp(scratch.data());
  if (fd < 0) {
    if (auto owner = liveLockOwner(lockPath)) return holder = *owner, Outcome::Held;
    return Outcome::Unavailable;
  }
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, length) == length;
  ::close(fd);
  Outcome outcome = Outcome::Unavailable;
  for (int attempt = 0; written && attempt < 2; ++attempt) {
    if (::link(scratch.c_str(), lockPath.c_str()) == 0) {
      path_ = lockPath;
      outcome = Outcome::Taken;
      break;
    }
    if (errno != EEXIST) break;
    if (auto owner = liveLockOwner(lockPath)) {
      holder = *owner;
      outcome = Outcome::Held;
      break;
    }
    ::unlink(lockPath.c_str());  // stale: its process has ended
  }
  ::unlink(scratch.c_str());
  return outcome;
}

std::optional<PortHolder> liveLockOwner(const std::string& lockPath) {
  const int pid = lockFilePid(lockPath);
  if (!processAlive(pid)) return std::nullopt;
  return PortHolder{pid, processName(pid)};
}

std::vector<std::vector<PortHolder>> processesWithDevicesOpen(
    const std::vector<std::string>& devices) {
  std::vector<DeviceId> ids;
  for (const std::string& device : devices) ids.push_back(deviceId(device));
  std::vector<std::vector<PortHolder>> holders(devices.size());
  if (std::none_of(ids.begin(), ids.end(), [](const DeviceId& id) { return id.valid; }))
    return holders;

  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& process : fs::directory_iterator("/proc", ec)) {
    const std::string pid = process.path().filename().string();
    if (pid == self || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
    std::error_code fdError;
    // Another user's descriptors stay hidden from an ordinary user: skipped silently.
    for (const auto& descriptor : fs::directory_iterator(process.path() / "fd", fdError)) {
      // Only what lies under /dev is looked at: a stat of a file on a hung network mount could
      // block.
      std::error_code linkError;
      if (fs::read_symlink(descriptor.path(), linkError).string().rfind("/dev/", 0) != 0) continue;
      struct stat info {};
      if (::stat(descriptor.path().c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) continue;
      for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i].valid && ids[i].rdev == info.st_rdev) addHolder(holders[i], std::stoi(pid));
    }
  }
  addFlockHolders(ids, holders);
  return holders;
}

std::string realDevice(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string real(resolved);
  ::free(resolved);
  return real;
}

std::optional<PortTrouble> claimDevice(const std::string& device, UucpLock& lock) {
  PortTrouble busy{PortTroubleKind::InUse, device, {}, {}, {}};
  const std::string folder = lockFolder();
  const std::string lockPath = folder.empty() ? "" : (fs::path(folder) / lockFileName(device));
  auto otherLockOwner = [&]() -> std::optional<PortHolder> {
    if (lockPath.empty()) return std::nullopt;
    auto owner = liveLockOwner(lockPath);
    if (owner && owner->pid == ::getpid()) return std::nullopt;
    return owner;
  };
  auto openers = processesWithDevicesOpen({device});
  std::optional<PortHolder> lockOwner = otherLockOwner();
  // A lock file goes only after its owner has closed the device, and a pseudo-terminal's number
  // is given to the next one opened at once: a lock while no process (that this user may see) has
  // the device open may be one that is just going. It is given a moment before it counts.
  if (lockOwner && openers.front().empty()) {
    const std::int64_t deadline = nowMs() + kLockGoingMs;
    while (lockOwner && nowMs() < deadline) {
      ::usleep(kLockPollMs * 1000);
      lockOwner = otherLockOwner();
    }
    if (!lockOwner) openers = processesWithDevicesOpen({device});
  }
  // Who holds the lock or the device is named before anything is taken.
  if (lockOwner) busy.holders.push_back(*lockOwner);
  for (const PortHolder& holder : openers.front())
    if (std::find(busy.holders.begin(), busy.holders.end(), holder) == busy.holders.end())
      busy.holders.push_back(holder);
  if (!busy.holders.empty()) return busy;

  PortHolder holder;
  if (lock.take(folder, device, holder) == UucpLock::Outcome::Held) {
    busy.holders.push_back(holder);  // this process's own lock: another open of the same device
    return busy;
  }
  return std::nullopt;
}

std::string deviceGroup(const std::string& device) {
  struct stat info {};
  if (::stat(device.c_str(), &info) != 0 || info.st_gid == 0) return {};
  group entry{};
  group* owner = nullptr;
  char buffer[4096];
  return ::getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &owner) == 0 && owner != nullptr
             ? owner->gr_name
             : "";
}

PortTrouble openFailure(const std::string& device, int error) {
  PortTrouble trouble{PortTroubleKind::Other, device, {}, {}, std::strerror(error)};
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      trouble.kind = PortTroubleKind::Missing;
      break;
    case EBUSY:
      trouble.kind = PortTroubleKind::InUse;
      trouble.holders = processesWithDevicesOpen({device}).front();
      break;
    case EACCES:
    case EPERM:
      trouble.kind = PortTroubleKind::PermissionDenied;
      trouble.group = deviceGroup(device);
      break;
    default:
      break;
  }
  return trouble;
}

namespace {

std::string sysfsValue(const fs::path& file) {
  std::ifstream in(file);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
  return value;
}

}  // namespace

void readSysfsDetails(const std::string& ttyClass, const std::string& ttyName,
                      PortDetails& details) {
  std::error_code ec;
  const fs::path device = fs::canonical(fs::path(ttyClass) / ttyName / "device", ec);
  if (ec) return;  // a virtual terminal or a pseudo-terminal: no hardware behind it
  // The driver of the device, or of the nearest one up: newer kernels put the serial core's own
  // "port" and "ctrl" devices (bus serial-base) between a UART and its driver.
  fs::path at = device;
  for (int up = 0; up < 4 && at.has_relative_path(); ++up, at = at.parent_path()) {
    const fs::path driver = fs::read_symlink(at / "driver", ec);
    if (ec || driver.string().find("/serial-base/") != std::string::npos) continue;
    details.driver = driver.filename().string();
    break;
  }
  // The latency timer of an FTDI-kind adapter: an attribute of the tty's own device.
  if (const std::string timer = sysfsValue(device / "latency_timer"); !timer.empty()) {
    int ms = -1;
    const auto end = timer.data() + timer.size();
    if (std::from_chars(timer.data(), end, ms).ptr == end && ms >= 0) details.latencyTimerMs = ms;
  }
  // The USB device: the nearest folder up with a vendor id.
  at = device;
  for (int up = 0; up < 6 && at.has_relative_path(); ++up, at = at.parent_path()) {
    if (!fs::exists(at / "idVendor", ec)) continue;
    details.usb = UsbAdapter{sysfsValue(at / "idVendor"), sysfsValue(at / "idProduct"),
                             sysfsValue(at / "serial"), sysfsValue(at / "manufacturer"),
                             sysfsValue(at / "product")};
    break;
  }
}

}  // namespace r7k::platform::posix

namespace r7k::platform {

namespace fs = std::filesystem;

std::vector<PortDetails> portDetails(const std::vector<std::string>& devices) {
  std::vector<std::string> real;
  for (const std::string& device : devices) real.push_back(posix::realDevice(device));
  const auto holders = posix::processesWithDevicesOpen(real);
  const std::string folder = posix::lockFolder();
  std::vector<PortDetails> out;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    PortDetails details;
    details.device = devices[i];
    std::error_code ec;
    details.exists = fs::exists(real[i], ec);
    details.mayOpen = details.exists && ::access(real[i].c_str(), R_OK | W_OK) == 0;
    details.group = posix::deviceGroup(real[i]);
    details.holders = holders[i];
    if (!folder.empty())
      if (auto owner = posix::liveLockOwner((fs::path(folder) / posix::lockFileName(real[i])));
          owner && std::find(details.holders.begin(), details.holders.end(), *owner) ==
                       details.holders.end())
        details.holders.insert(details.holders.begin(), *owner);
    posix::readSysfsDetails("/sys/class/tty", fs::path(real[i]).filename().string(), details);
    out.push_back(std::move(details));
  }
  return out;
}

}  // namespace r7k::platform
