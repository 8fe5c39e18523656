/*
 * Keeps posted messages in a mutex-guarded queue and hands them, in posting order, to the
 * procedure when the owning thread calls dispatchPending; waitForMessage lets that thread sleep
 * until something is posted.
 */
#include "platform/hidden_window.h"

#include <utility>

namespace r7k::platform {

HiddenWindow::HiddenWindow(WindowProcedure procedure) : procedure_(std::move(procedure)) {}

void HiddenWindow::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({message, wParam, lParam, 0});
  }
  posted_.notify_all();
}

std::size_t HiddenWindow::dispatchPending() {
  if (std::this_thread::get_id() != owner_) return 0;
  std::deque<WindowMessage> batch;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue at once lets the procedure run unlocked, so it may post without
    // deadlock; messages posted meanwhile wait for the next call.
    batch.swap(queue_);
  }
  // With no procedure the batch is dropped but still counted.
  for (WindowMessage& m : batch)
    if (procedure_) procedure_(m);
  return batch.size();
}

bool HiddenWindow::waitForMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return posted_.wait_for(lock, timeout, [this] { return !queue_.empty(); });
}

std::unique_ptr<HiddenWindow> AllocateHWnd(WindowProcedure procedure) {
  return std::make_unique<HiddenWindow>(std::move(procedure));
}

std::intptr_t DefWindowProc(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

}  // namespace r7k::platform
