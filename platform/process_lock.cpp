#include "platform/process_lock.h"

#include <chrono>
#include <thread>

namespace r7k::platform {

// The wait polls an attempt that does not block, once a millisecond: a blocking lock call could not
// be bounded on either system.
ProcessLock::ProcessLock(const std::string& lockFile, std::uint32_t waitMs) {
  handle_ = openLockFile(lockFile);
  if (handle_ == -1) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const Attempt attempt = tryLock(lockFile);
    if (attempt == Attempt::Taken) {
      held_ = true;
      return;
    }
    if (attempt == Attempt::Failed) return;
    if (std::chrono::steady_clock::now() >= deadline) {
      error_ = "another program has held " + lockFile + " for " + std::to_string(waitMs) + " ms";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ProcessLock::~ProcessLock() {
  if (handle_ != -1) release();
}

}  // namespace r7k::platform
