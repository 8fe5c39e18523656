#include "platform/hidden_window.h"

#include <utility>

namespace r7k::platform {

HiddenWindow::HiddenWindow(WindowProcedure procedure) : procedure_(std::move(procedure)) {}

void HiddenWindow::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  std::lock_guard lock(mutex_);
  queue_.push_back({message, wParam, lParam, 0});
}

std::size_t HiddenWindow::dispatchPending() {
  std::deque<WindowMessage> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
  }
  for (WindowMessage& m : batch)
    if (procedure_) procedure_(m);
  return batch.size();
}

std::unique_ptr<HiddenWindow> AllocateHWnd(WindowProcedure procedure) {
  return std::make_unique<HiddenWindow>(std::move(procedure));
}

}  // namespace r7k::platform
