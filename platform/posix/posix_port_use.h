#pragma once
// Linux side of the port-use checks, for the serial backend: UUCP lock files as terminal programs
// keep them, and the processes that have a device open (what fuser shows). No other layer
// includes this.
#include <optional>
#include <string>
#include <vector>

#include "platform/port_use.h"

namespace r7k::platform::posix {

// The folder of the lock files: $R7K_LOCK_DIR when set (tests, unusual systems), else /var/lock,
// else /run/lock; empty when none exists.
std::string lockFolder();

// The lock file of a device: "LCK.." and the device's file name ("LCK..ttyUSB0").
std::string lockFileName(const std::string& device);

// A taken lock file, removed when the owner goes.
class UucpLock {
 public:
  UucpLock() = default;
  ~UucpLock();
  UucpLock(UucpLock&& other) noexcept;
  UucpLock& operator=(UucpLock&& other) noexcept;
  UucpLock(const UucpLock&) = delete;
  UucpLock& operator=(const UucpLock&) = delete;

  enum class Outcome {
    Taken,        // the lock file is ours
    Held,         // a live process holds it: `holder` names it
    Unavailable,  // no lock can be made here (no folder, no write access): go on without one
  };
  // Takes the lock of `device` in `folder`. A lock file whose process has ended is stale and
  // taken over; one that names no process is stale too.
  Outcome take(const std::string& folder, const std::string& device, PortHolder& holder);

  const std::string& path() const { return path_; }
  void release();

 private:
  std::string path_;  // empty when nothing is held
};

// The process that a lock file names, when it is alive; nothing when the file is missing, names
// no process or its process has ended.
std::optional<PortHolder> liveLockOwner(const std::string& lockPath);

// For each device, the other processes (not this one) that have it open, as far as this user may
// look into them.
std::vector<std::vector<PortHolder>> processesWithDevicesOpen(
    const std::vector<std::string>& devices);

// The device a path reaches, symlinks followed (a lock file names the real device).
std::string realDevice(const std::string& path);

// Claims a device before it is opened: refuses it, with the holders named, when another process
// holds its lock file or has it open; otherwise takes its lock file into `lock` where the lock
// folder allows.
std::optional<PortTrouble> claimDevice(const std::string& device, UucpLock& lock);

// The kernel driver and the USB adapter behind the tty `ttyName` ("ttyUSB0"), from the sysfs
// folder of tty classes `ttyClass` (/sys/class/tty; a copy in tests).
void readSysfsDetails(const std::string& ttyClass, const std::string& ttyName,
                      PortDetails& details);

// The group of a device node; empty for root's group or when unknown.
std::string deviceGroup(const std::string& device);

// The trouble that an open(2) of `device` failing with `error` means.
PortTrouble openFailure(const std::string& device, int error);

}  // namespace r7k::platform::posix
