/*
 * Thin wrappers over POSIX terminal calls: tty checks, the window width, ignoring SIGPIPE, and a
 * poll-then-read pair for taking single input bytes.
 */
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/terminal.h"

namespace r7k::platform {

bool isTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool inputIsTerminal(int fd) { return ::isatty(fd) == 1; }

std::size_t terminalColumns(std::FILE* stream) {
  winsize size{};
  // A failed ioctl, as on a stream that is not a terminal, or a width of 10 or fewer falls back to
  // 80 columns.
  if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
  return 80;
}

bool enableTerminalSequences(std::FILE*) { return true; }

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

InputWait waitForInput(int fd, int milliseconds) {
  pollfd input{fd, POLLIN, 0};
  const int ready = ::poll(&input, 1, milliseconds);
  // A signal during the wait counts as a time-out, so the caller simply waits again.
  if (ready < 0) return errno == EINTR ? InputWait::TimedOut : InputWait::Failed;
  return ready == 0 ? InputWait::TimedOut : InputWait::Ready;
}

std::optional<char> readInputByte(int fd) {
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
    if (got == 1) return c;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

}  // namespace r7k::platform
