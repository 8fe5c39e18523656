#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process_lock.h"

namespace r7k::platform {

// flock() locks belong to the open file, so two openers in one program exclude each other as two
// programs do.
std::intptr_t ProcessLock::openLockFile(const std::string& lockFile) {
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) error_ = "cannot open " + lockFile + ": " + std::strerror(errno);
  return fd < 0 ? -1 : fd;
}

ProcessLock::Attempt ProcessLock::tryLock(const std::string& lockFile) {
  if (::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB) == 0) return Attempt::Taken;
  if (errno == EWOULDBLOCK || errno == EINTR) return Attempt::Busy;
  error_ = "cannot lock " + lockFile + ": " + std::strerror(errno);
  return Attempt::Failed;
}

void ProcessLock::release() { ::close(static_cast<int>(handle_)); }  // lets the lock go

}  // namespace r7k::platform
