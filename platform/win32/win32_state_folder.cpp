// The state folder on Windows: the user's local application data.
#include <windows.h>

#include <string>

#include "platform/state_folder.h"

namespace r7k::platform {

// The rest of the program opens files by narrow names, so the folder is taken in the same (ANSI)
// code page.
std::string nativeStateFolder() {
  char buffer[4 * MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableA("LOCALAPPDATA", buffer, sizeof buffer);
  if (length == 0 || length >= sizeof buffer) return {};
  return std::string(buffer, length) + "\\r7kflash";
}

}  // namespace r7k::platform
