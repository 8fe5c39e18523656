// Port names on Windows: a COM number names its port itself ("\\.\COMn" opens it), and the
// ports the system knows are the values of the registry's SERIALCOMM map (device name -> "COMn").
// Whether a COM number reaches a device now is what the system's DOS device names tell: "COMn" is
// defined while its port is present, also for a port that the map does not list (a virtual port,
// a link that a Wine prefix makes in its dosdevices folder).
#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/port_names.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>

namespace r7k::platform {
namespace {

const std::string kComPrefix = "\\\\.\\COM";
constexpr int kHighestDosComNumber = 256;

// The registry's serial ports as (COM number, device name), in the order of their numbers.
std::vector<std::pair<int, std::string>> registeredPorts() {
  std::vector<std::pair<int, std::string>> ports;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD index = 0;; ++index) {
    char device[256];
    char port[64];
    DWORD deviceLength = sizeof device;
    DWORD portLength = sizeof port - 1;
    DWORD type = 0;
    const LONG result = ::RegEnumValueA(key, index, device, &deviceLength, nullptr, &type,
                                        reinterpret_cast<BYTE*>(port), &portLength);
    if (result == ERROR_NO_MORE_ITEMS) break;
    if (result != ERROR_SUCCESS || type != REG_SZ) continue;
    port[portLength] = '\0';
    const std::string name(port);
    if (name.size() <= 3 || name.compare(0, 3, "COM") != 0) continue;
    const std::string digits = name.substr(3);
    if (digits.size() > 6 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
      continue;
    ports.emplace_back(std::stoi(digits), std::string(device, deviceLength));
  }
  ::RegCloseKey(key);
  std::sort(ports.begin(), ports.end());
  return ports;
}

}  // namespace

std::optional<std::string> dosDeviceTarget(const std::string& name) {
  char target[1024];
  if (name.empty() || ::QueryDosDeviceA(name.c_str(), target, sizeof target) == 0)
    return std::nullopt;
  return std::string(target);  // the first of the name's targets: the one it reaches now
}

std::optional<std::string> comNameOf(const std::string& device) {
  const std::string dosPrefix = "\\\\.\\";
  if (device.rfind(dosPrefix, 0) == 0) return device.substr(dosPrefix.size());
  if (device.rfind("COM", 0) == 0) return device;
  for (const auto& [number, registered] : registeredPorts())
    if (registered == device) return "COM" + std::to_string(number);
  // A port the map does not list is known by what its DOS name stands for.
  for (int n = 1; n <= kHighestDosComNumber; ++n)
    if (dosDeviceTarget("COM" + std::to_string(n)) == device) return "COM" + std::to_string(n);
  return std::nullopt;
}

std::string portsFolder() { return {}; }

std::vector<std::string> presentSerialDevices() {
  std::vector<std::string> devices;
  for (auto& [number, device] : registeredPorts()) devices.push_back(std::move(device));
  return devices;
}

// A number the registry does not list may still open (a virtual port, a Wine prefix's device
// link), so it reaches its own name and the open tells.
std::optional<std::string> deviceForCom(int comNumber) {
  if (comNumber < 1) return std::nullopt;
  for (auto& [number, device] : registeredPorts())
    if (number == comNumber) return device;
  return kComPrefix + std::to_string(comNumber);
}

std::string resolvePortName(const std::string& name) { return name; }

std::vector<ComPortEntry> listComPorts(int highest) {
  std::vector<ComPortEntry> entries;
  for (int n = 1; n <= highest; ++n) {
    ComPortEntry entry{n, {}, false, false};
    if (auto target = dosDeviceTarget("COM" + std::to_string(n))) {
      entry.device = std::move(*target);
      entry.present = true;
    }
    entries.push_back(std::move(entry));
  }
  // The map's device name is the one the system itself gives the port.
  for (auto& [number, device] : registeredPorts())
    if (number >= 1 && number <= highest) entries[number - 1].device = std::move(device);
  return entries;
}

bool isSerialDevice(const std::string&) { return true; }

bool portsFolderInUse() { return false; }

}  // namespace r7k::platform
