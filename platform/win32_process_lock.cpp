#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/process_lock.h"

namespace r7k::platform {
namespace {

std::string systemText(DWORD code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
  ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

}  // namespace

// A byte-range lock on the first byte of the lock file, taken with LOCKFILE_FAIL_IMMEDIATELY and
// retried so the wait can be bounded. The file is shared for reading, writing and deletion, so
// holders never refuse each other the open itself.
ProcessLock::ProcessLock(const std::string& lockFile, std::uint32_t waitMs) {
  const HANDLE file = ::CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = "cannot open " + lockFile + ": " + systemText(::GetLastError());
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    OVERLAPPED region{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region)) {
      held_ = true;
      return;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      error_ = "cannot lock " + lockFile + ": " + systemText(code);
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
  if (handle_ == -1) return;
  const auto file = reinterpret_cast<HANDLE>(handle_);
  if (held_) {
    OVERLAPPED region{};
    ::UnlockFileEx(file, 0, 1, 0, &region);
  }
  ::CloseHandle(file);
}

}  // namespace r7k::platform
