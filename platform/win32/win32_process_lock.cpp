#include <windows.h>

#include "platform/process_lock.h"

namespace r7k::platform {
namespace {

// The system's text for an error code, without its line end. (The serial seam's FormatMessage
// says the same, but its header and windows.h cannot share a file: their names collide.)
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

// The file is shared for reading, writing and deletion, so holders never refuse each other the
// open itself.
std::intptr_t ProcessLock::openLockFile(const std::string& lockFile) {
  const HANDLE file = ::CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = "cannot open " + lockFile + ": " + systemText(::GetLastError());
    return -1;
  }
  return reinterpret_cast<std::intptr_t>(file);
}

// A byte-range lock on the first byte of the lock file.
ProcessLock::Attempt ProcessLock::tryLock(const std::string& lockFile) {
  OVERLAPPED region{};
  if (::LockFileEx(reinterpret_cast<HANDLE>(handle_),
                   LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &region))
    return Attempt::Taken;
  const DWORD code = ::GetLastError();
  if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return Attempt::Busy;
  error_ = "cannot lock " + lockFile + ": " + systemText(code);
  return Attempt::Failed;
}

void ProcessLock::release() {
  const auto file = reinterpret_cast<HANDLE>(handle_);
  if (held_) {
    OVERLAPPED region{};
    ::UnlockFileEx(file, 0, 1, 0, &region);
  }
  ::CloseHandle(file);
}

}  // namespace r7k::platform
