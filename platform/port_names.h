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
// The ports folder is $R7K_PORTS_DIR when set, else $XDG_RUNTIME_DIR/r7kflash/ports, else
// /tmp/r7kflash-<uid>/ports.

std::string portsFolder();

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
};
std::vector<ComPortEntry> listComPorts(int highest = 16);

// Whether a path names a serial device: a character device on Linux. On Windows any name may,
// and opening it tells.
bool isSerialDevice(const std::string& path);

// Whether COM numbers reach devices through the ports folder on this system. On Windows a COM
// number names its port itself, and the folder is not used.
bool portsFolderInUse();

}  // namespace r7k::platform
