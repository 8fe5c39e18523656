#pragma once
// Unit Comm95: TComm_event, the event thread of a port opened in background mode.
#include <atomic>

#include "platform/serial_api.h"
#include "platform/thread.h"
#include "platform/window_messages.h"

namespace r7k {

// Waits for the comm events of one port and posts each mask it gets, in the low 16 bits of
// wParam, as message WM_COMM_EVENT (1230) to a window; the window's procedure runs on the thread
// that owns the port, so this thread never touches the port's component itself. After a failed
// wait it stops watching and only pauses 200 ms per pass until it is terminated. A wait that the
// system refuses because the event mask is empty (ERROR_INVALID_PARAMETER) is not such a failure:
// the thread pauses 10 ms and waits again, as after a wait that reported no event.
//
// The closing thread writes `windowHandle` and the terminated flag while this thread reads them,
// so both are atomic. `portHandle` is set before the thread is resumed and not changed after.
class TComm_event final : public platform::Thread {
 public:
  explicit TComm_event(bool createSuspended);
  // Waits until the thread has ended.
  ~TComm_event() override;

  // Where masks go; null: post nothing and wait no more.
  std::atomic<platform::WindowHandle> windowHandle{nullptr};
  // The port to wait on.
  platform::Handle portHandle = platform::INVALID_HANDLE_VALUE;

 protected:
  void Execute() override;
};

}  // namespace r7k
