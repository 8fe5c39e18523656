// The state folder on POSIX systems, after the XDG base directory rules.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/state_folder.h"

namespace r7k::platform {
namespace {

constexpr const char* kToolFolder = "r7kflash";

// The user's home: $HOME, else the password database's entry.
std::string homeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

}  // namespace

std::string nativeStateFolder() {
  // A relative XDG_STATE_HOME is invalid by the rules and is ignored.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
    return std::string(state) + "/" + kToolFolder;
  const std::string home = homeFolder();
  if (home.empty()) return {};
  return home + "/.local/state/" + kToolFolder;
}

}  // namespace r7k::platform
