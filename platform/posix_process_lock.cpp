#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/process_lock.h"

namespace r7k::platform {

// flock() locks belong to the open file, so two openers in one program exclude each other as two
// programs do. The wait polls a non-blocking attempt: a blocking flock() could not be bounded.
ProcessLock::ProcessLock(const std::string& lockFile, std::uint32_t waitMs) {
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = "cannot open " + lockFile + ": " + std::strerror(errno);
    return;
  }
  handle_ = fd;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = "cannot lock " + lockFile + ": " + std::strerror(errno);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "another program has held " + lockFile + " for " + std::to_string(waitMs) + " ms";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ProcessLock::~ProcessLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));  // lets the lock go
}

}  // namespace r7k::platform
