#include <io.h>

#include "platform/terminal.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>

namespace r7k::platform {
namespace {

HANDLE osHandle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

bool isConsole(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != FALSE;
}

}  // namespace

bool isTerminal(std::FILE* stream) { return isConsole(osHandle(::_fileno(stream))); }

bool inputIsTerminal(int fd) { return isConsole(osHandle(fd)); }

std::size_t terminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(osHandle(::_fileno(stream)), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 10) return static_cast<std::size_t>(width);
  }
  return 80;
}

bool enableTerminalSequences(std::FILE* stream) {
  const HANDLE h = osHandle(::_fileno(stream));
  DWORD mode = 0;
  if (!::GetConsoleMode(h, &mode)) return false;
  return ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != FALSE;
}

// Windows has no signal for a closed pipe: the write fails and the program goes on.
void ignoreBrokenPipe() {}

InputWait waitForInput(int fd, int milliseconds) {
  const HANDLE h = osHandle(fd);
  if (h == INVALID_HANDLE_VALUE) return InputWait::Failed;
  if (!isConsole(h)) return InputWait::Ready;  // a pipe or a file: the read tells
  // A console's handle is signalled for any input event, keys pressed and released alike; the
  // read of a line then waits for Enter.
  switch (::WaitForSingleObject(h, static_cast<DWORD>(milliseconds))) {
    case WAIT_OBJECT_0:
      return InputWait::Ready;
    case WAIT_TIMEOUT:
      return InputWait::TimedOut;
    default:
      return InputWait::Failed;
  }
}

std::optional<char> readInputByte(int fd) {
  char c = 0;
  const int got = ::_read(fd, &c, 1);
  if (got == 1) return c;
  return std::nullopt;
}

}  // namespace r7k::platform
