#pragma once
#include <string>

namespace r7k::platform {

// The folder where the programs keep what outlives a run (the run log): on POSIX
// $XDG_STATE_HOME/r7kflash, else ~/.local/state/r7kflash; on Windows %LOCALAPPDATA%\r7kflash.
// Empty when the system names no such place. The folder may not exist yet.
std::string stateFolder();

// This system's answer, without a scoped replacement (defined by the native backend).
std::string nativeStateFolder();

// Replaces the state folder for one scope (tests point it at a temporary folder). Install it
// before any run starts; scopes nest.
class ScopedStateFolder {
 public:
  explicit ScopedStateFolder(std::string folder);
  ~ScopedStateFolder();
  ScopedStateFolder(const ScopedStateFolder&) = delete;
  ScopedStateFolder& operator=(const ScopedStateFolder&) = delete;

 private:
  const std::string* previous_;
  std::string folder_;
};

}  // namespace r7k::platform
