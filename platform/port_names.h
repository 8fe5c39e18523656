#pragma once
#include <optional>
#include <string>
#include <vector>

namespace r7k::platform {

// How a Windows-style port name reaches a device on this system.
//
// The serial component asks for "\\.\COMn". On POSIX that name resolves by one rule:
//  1. an entry "COMn" in the ports folder (a symlink to a tty device, made by the user or by the
//     simulator) wins;
//  2. otherwise COMn is the n-th present serial device in a stable order: USB adapters
//     (/dev/ttyUSB*) first, then ACM devices (/dev/ttyACM*), then on-board UARTs (/dev/ttyS* that
//     the kernel reports as real ports), each group in numeric order.
// A name that does not start with "\\.\COM" is taken as a device path as it stands.
//
// The ports folder is the one a ScopedPortsFolder installed, else $R7K_PORTS_DIR when set, else
// $XDG_RUNTIME_DIR/r7kflash/ports, else /tmp/r7kflash-<uid>/ports.
//
// Rule 1 trusts the folder only when no other user can have put an entry there: the folder (its
// real path, symlinks followed) must be owned by this user and not writable by group or others;
// its parent must be owned by this user or root and not writable by group or others, unless it is
// a sticky folder of theirs, such as /tmp, where nobody can rename or remove what another made. A
// folder that fails this is ignored (rule 2 alone applies), and a warning naming the folder and the
// fault goes to stderr once per process and folder. A folder that does not exist is simply not
// used.

std::string portsFolder();

// What the check above finds about a folder.
struct PortsFolderCheck {
  bool exists = false;
  std::string problem;  // empty when the folder may be trusted; else why it may not
  bool usable() const { return exists && problem.empty(); }
};
PortsFolderCheck checkPortsFolder(const std::string& folder);

// Makes the ports folder in use, with every folder it has to create along the way given mode
// 0700, and checks it. False with `error` set when it cannot be made or may not be trusted.
bool createPortsFolder(std::string& error);

// Installs a ports folder for as long as it lives, then puts back the one before it. Install it
// before any thread that opens ports starts, and let it end after they have ended.
class ScopedPortsFolder {
 public:
  explicit ScopedPortsFolder(std::string folder);
  ~ScopedPortsFolder();
  ScopedPortsFolder(const ScopedPortsFolder&) = delete;
  ScopedPortsFolder& operator=(const ScopedPortsFolder&) = delete;

 private:
  std::string folder_;
  const std::string* previous_;
};

// The folder the innermost ScopedPortsFolder installed, or none.
const std::string* installedPortsFolder();

// The present serial devices in the stable order of rule 2.
std::vector<std::string> presentSerialDevices();

// The device a COM number reaches (1 = COM1), or nothing.
std::optional<std::string> deviceForCom(int comNumber);

// The path that a name given to CreateFile opens.
std::string resolvePortName(const std::string& name);

// What each COM number from 1 to `highest` reaches, for the port list of the front ends.
struct ComPortEntry {
  int comNumber = 0;
  std::string device;   // empty when the number reaches nothing
  bool fromPortsFolder = false;
  bool present = false;  // the device exists now (a ports-folder link may point nowhere)
};
std::vector<ComPortEntry> listComPorts(int highest = 16);

// Windows only: what the DOS device name `name` ("COM3") stands for now, or nothing while it is
// not defined; and the COM name through which the system answers about a device given as
// "\\.\COMn", "COMn" or a device name of the registry's serial port map ("\Device\Serial2").
std::optional<std::string> dosDeviceTarget(const std::string& name);
std::optional<std::string> comNameOf(const std::string& device);

// Whether a path names a serial device: a character device on Linux. On Windows any name may,
// and opening it tells.
bool isSerialDevice(const std::string& path);

// Whether COM numbers reach devices through the ports folder on this system. On Windows a COM
// number names its port itself, and the folder is not used.
bool portsFolderInUse();

}  // namespace r7k::platform
