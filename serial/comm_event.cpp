#include "serial/comm_event.h"

namespace r7k {

namespace {

constexpr std::uint32_t kEmptyMaskPauseMs = 10;  // a wait that reported nothing
constexpr std::uint32_t kStoppedPauseMs = 200;   // each pass after a failed wait
constexpr std::uintptr_t kLow16 = 0xFFFF;

}  // namespace

TComm_event::TComm_event(bool createSuspended) {
  if (!createSuspended) Resume();
}

TComm_event::~TComm_event() { terminateAndWait(); }

void TComm_event::Execute() {
  bool stopped = false;  // set by a failed wait, never cleared
  do {
    if (windowHandle.load() != nullptr && !stopped) {
      std::uint32_t mask = 0;
      if (platform::serialApi().WaitCommEvent(portHandle, mask)) {
        if (mask != 0)
          platform::PostMessage(windowHandle.load(), platform::WM_COMM_EVENT, mask & kLow16, 0);
        else
          platform::Sleep(kEmptyMaskPauseMs);
      } else if (platform::serialApi().GetLastError() == platform::ERROR_INVALID_PARAMETER) {
        // Windows refuses the wait while the port's event mask is empty. The port is still
        // there and a mask may be given again, so this is no reason to stop watching.
        platform::Sleep(kEmptyMaskPauseMs);
      } else {
        stopped = true;
      }
    }
    if (stopped) platform::Sleep(kStoppedPauseMs);
  } while (!Terminated());
}

}  // namespace r7k
