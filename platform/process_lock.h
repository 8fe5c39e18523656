#pragma once
#include <cstdint>
#include <string>

namespace r7k::platform {

// An exclusive lock that programs share through a lock file: flock on Linux, LockFileEx on
// Windows. Taken on construction, the lock file made when missing; let go on destruction, and by
// the system when the program ends however it ends, so a crashed holder never leaves it taken.
// Waits at most `waitMs` for another holder to let go: a stopped program cannot hang this one.
class ProcessLock {
 public:
  static constexpr std::uint32_t kDefaultWaitMs = 5000;

  explicit ProcessLock(const std::string& lockFile, std::uint32_t waitMs = kDefaultWaitMs);
  ~ProcessLock();
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;

  // False when the lock file could not be opened or the lock not taken in time; error() says why.
  bool held() const { return held_; }
  const std::string& error() const { return error_; }

 private:
  // Per system: the lock file opened (made when missing), or -1 with `error_` set.
  std::intptr_t openLockFile(const std::string& lockFile);
  // One attempt that does not wait: taken, held by another (`busy`), or failed (`error_` set).
  enum class Attempt { Taken, Busy, Failed };
  Attempt tryLock(const std::string& lockFile);
  // Lets the lock go (where held) and closes the file.
  void release();

  std::intptr_t handle_ = -1;
  bool held_ = false;
  std::string error_;
};

}  // namespace r7k::platform
