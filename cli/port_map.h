#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "platform/port_names.h"

namespace r7k::cli {

// A port ready for a run: the COM number the run opens and the device it reaches.
struct MappedPort {
  int comNumber = 0;
  std::string device;   // the real device (symlinks followed)
  std::string givenAs;  // the user's word, or empty for a simulated modem
  bool simulated = false;
  // How the port is named in every line: a port given as a device path by its path (its COM
  // number is private to this call and may belong to another device), else "COMn".
  std::string label() const;
  // The name the run opens: "\\.\COMn".
  std::string openName() const { return "\\\\.\\COM" + std::to_string(comNumber); }
};

// Resolves the user's ports with the ordinary port-name rule: a COM number to the device it reaches
// now, a device path to itself. Refuses a port that reaches nothing, a path that is not a
// character device and two words that reach the same device. On failure returns nothing and
// says why in `error`.
std::optional<std::vector<MappedPort>> resolvePorts(const std::vector<PortArgument>& ports,
                                                    std::string& error);

// Gives the ports without a number (device paths, simulated modems) the lowest free COM numbers;
// ports given as COM numbers keep theirs. False when the numbers run out.
bool assignComNumbers(std::vector<MappedPort>& ports);

// A private ports folder for this process: the runs address their ports by COM number, and the
// folder's entries COMn -> device make each number reach the device the user meant. Made in the
// temporary directory, installed as the process's ports folder while it exists (set it up before
// any worker thread starts), removed with everything in it at the end.
class PrivatePortsFolder {
 public:
  // Nothing when the folder cannot be made; `error` says why.
  static std::unique_ptr<PrivatePortsFolder> create(std::string& error);
  explicit PrivatePortsFolder(std::string path);
  PrivatePortsFolder(const PrivatePortsFolder&) = delete;
  PrivatePortsFolder& operator=(const PrivatePortsFolder&) = delete;
  ~PrivatePortsFolder();

  const std::string& path() const { return path_; }
  // Makes COM`comNumber` reach `device`; false with `error` set when the entry cannot be made.
  bool link(int comNumber, const std::string& device, std::string& error);

 private:
  std::string path_;
  platform::ScopedPortsFolder installed_;
};

}  // namespace r7k::cli
