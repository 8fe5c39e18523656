#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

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
// queued, and the thread that owns it hands them to the window procedure with dispatchPending.
class HiddenWindow : public MessageReceiver {
 public:
  explicit HiddenWindow(WindowProcedure procedure);
  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  // Runs the procedure for every message queued so far, on the calling thread; how many ran.
  std::size_t dispatchPending();

 private:
  WindowProcedure procedure_;
  std::mutex mutex_;
  std::deque<WindowMessage> queue_;
};

// Creates a hidden window that runs `procedure`; destroying it drops what is still queued.
std::unique_ptr<HiddenWindow> AllocateHWnd(WindowProcedure procedure);

}  // namespace r7k::platform
