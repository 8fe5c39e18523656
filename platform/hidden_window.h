#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/window_messages.h"

namespace r7k::platform {

// One message as a window procedure sees it; the procedure stores its answer in `Result`.
struct WindowMessage {
  std::uint32_t Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};
using WindowProcedure = std::function<void(WindowMessage&)>;

// A window without a face, owned by a component: messages posted to it from any thread are
// queued, and the thread that created it pumps them into the window procedure with
// dispatchPending, as a message loop would. The procedure therefore always runs on that thread.
// On Windows it is a real message-only window, so the creating thread's own message loop
// dispatches its messages too; elsewhere a queue of its own.
class HiddenWindow : public MessageReceiver {
 public:
  explicit HiddenWindow(WindowProcedure procedure);
  ~HiddenWindow() override;
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  // Runs the procedure for every message queued so far and returns how many ran. Only the
  // creating thread dispatches: called on any other thread it runs nothing and returns 0.
  std::size_t dispatchPending();
  // Blocks until a message is queued or `timeout` has passed; true when one is waiting. Called
  // on the creating thread.
  bool waitForMessage(std::chrono::milliseconds timeout);

 private:
  struct Queue;  // the backend's queue of posted messages
  std::unique_ptr<Queue> queue_;
};

// Creates a hidden window that runs `procedure`; destroying it drops what is still queued.
// Nothing when the system cannot make the window (on Windows, CreateWindowExA failed), and the
// constructor throws then.
std::unique_ptr<HiddenWindow> AllocateHWnd(WindowProcedure procedure);

// The default handling of a message that a hidden window's procedure does not handle itself: a
// window without a face has nothing to do with it, and the answer is 0.
std::intptr_t DefWindowProc(WindowHandle window, std::uint32_t message, std::uintptr_t wParam,
                            std::intptr_t lParam);

}  // namespace r7k::platform
