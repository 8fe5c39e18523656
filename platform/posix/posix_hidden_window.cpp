// The hidden window where there are no system windows: a queue of its own, pumped by the thread
// that made it.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/hidden_window.h"

namespace r7k::platform {

// Keeps a hidden window's messages in a mutex-guarded deque. post appends from any thread and
// wakes waiters, and waitForMessage blocks until the queue is non-empty or the timeout passes.
// dispatchPending works only on the thread that built the window, recorded when the Queue is made
// in the constructor, and hands every queued message to the procedure.
struct HiddenWindow::Queue {
  WindowProcedure procedure;
  const std::thread::id owner = std::this_thread::get_id();
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<WindowMessage> messages;
};

HiddenWindow::HiddenWindow(WindowProcedure procedure) : queue_(std::make_unique<Queue>()) {
  queue_->procedure = std::move(procedure);
}

HiddenWindow::~HiddenWindow() = default;

void HiddenWindow::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  {
    std::lock_guard lock(queue_->mutex);
    queue_->messages.push_back({message, wParam, lParam, 0});
  }
  queue_->posted.notify_all();
}

std::size_t HiddenWindow::dispatchPending() {
  // Any other thread gets 0, and the messages stay queued for the owner.
  if (std::this_thread::get_id() != queue_->owner) return 0;
  std::deque<WindowMessage> batch;
  {
    std::lock_guard lock(queue_->mutex);
    // The procedure runs after the lock is released, so it may call post without deadlocking; what
    // it posts waits for the next call.
    batch.swap(queue_->messages);
  }
  for (WindowMessage& m : batch)
    if (queue_->procedure) queue_->procedure(m);
  return batch.size();
}

bool HiddenWindow::waitForMessage(std::chrono::milliseconds timeout) {
  std::unique_lock lock(queue_->mutex);
  // The predicate absorbs spurious wakeups, so true means messages are queued.
  return queue_->posted.wait_for(lock, timeout, [this] { return !queue_->messages.empty(); });
}

std::unique_ptr<HiddenWindow> AllocateHWnd(WindowProcedure procedure) {
  return std::make_unique<HiddenWindow>(std::move(procedure));
}

std::intptr_t DefWindowProc(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return 0;
}

}  // namespace r7k::platform
