#pragma once
#include <filesystem>
#include <string>

#include "platform/port_names.h"

namespace r7k::platform {

// A private ports folder for a test: made fresh (mode 0700) in the temporary folder, installed
// by scope for as long as it lives, and removed with everything in it at the end. COM numbers then
// reach only what the test publishes there. Throws std::runtime_error when it cannot be made.
class TempPortsFolder {
 public:
  TempPortsFolder();
  ~TempPortsFolder();
  TempPortsFolder(const TempPortsFolder&) = delete;
  TempPortsFolder& operator=(const TempPortsFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Makes the entry COM`comNumber` a symlink to `target`.
  void link(int comNumber, const std::string& target) const;

 private:
  std::filesystem::path path_;
  ScopedPortsFolder installed_;
};

}  // namespace r7k::platform
