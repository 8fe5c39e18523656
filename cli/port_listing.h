#pragma once
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "platform/port_use.h"

namespace r7k::cli {

// One line of --list-ports: a COM number or a device path and what stands behind it.
struct ListedPort {
  std::string label;   // "COM3", or the device path the user gave
  int comNumber = 0;   // 0 for a port given as a device path
  std::string device;  // empty when the COM number reaches nothing
  bool fromPortsFolder = false;
  bool pointsNowhere = false;  // a ports-folder link or a given path whose device is missing
  platform::PortDetails details;
};

// The ports to list: every COM number that reaches a device, or only the ports given with
// --port (a COM number that reaches nothing is listed as such).
std::vector<ListedPort> portsToList(const std::vector<PortArgument>& only);

// The listing for people and for scripts (--json: one object with the ports folder and an array
// of ports).
std::string portListText(const std::string& portsFolder, const std::vector<ListedPort>& ports);
std::string portListJson(const std::string& portsFolder, const std::vector<ListedPort>& ports);

}  // namespace r7k::cli
