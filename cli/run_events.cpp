/*
 * Carries progress from the run workers to the front end. RunWindows gives each run three window
 * objects, and their post turns the job's progress-bar and dialog messages into RunEvents on a
 * shared queue. takeAll lets the reader wait for the queued events and drain them in arrival
 * order.
 */
#include "cli/run_events.h"

namespace r7k::cli {

void RunEventQueue::push(const RunEvent& event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // Notifying after the lock is released lets a waiting reader take the lock at once.
  arrived_.notify_all();
}

std::vector<RunEvent> RunEventQueue::takeAll(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns after the timeout even when nothing is queued, giving an empty vector. The swap hands
  // over the whole backlog in one step.
  arrived_.wait_for(lock, timeout, [this] { return !events_.empty(); });
  std::vector<RunEvent> taken;
  taken.swap(events_);
  return taken;
}

RunWindows::RunWindows(RunEventQueue& queue, std::size_t run)
    : initBar_(queue, run, Role::InitBar),
      progBar_(queue, run, Role::ProgBar),
      dialog_(queue, run, Role::Dialog) {}

RunWindows::Window::Window(RunEventQueue& queue, std::size_t run, Role role)
    : queue_(queue), run_(run), role_(role) {}

void RunWindows::Window::post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) {
  // Started is only the initial kind; a message not matched below is dropped before the kind is
  // used.
  RunEvent event{run_, RunEventKind::Started, 0, Clock::now()};
  if (message == platform::PBM_SETPOS && role_ == Role::InitBar) {
    event.kind = RunEventKind::InitStep;
    // For the init bar, wParam is the step number; for the program bar, it becomes the Bytes
    // value.
    event.value = static_cast<std::int64_t>(wParam);
  } else if (message == platform::PBM_SETPOS && role_ == Role::ProgBar) {
    event.kind = RunEventKind::Bytes;
    event.value = static_cast<std::int64_t>(wParam);
  } else if (message == platform::WM_CANCEL_OFF && role_ == Role::Dialog) {
    event.kind = RunEventKind::DownloadBegins;
  } else if (message == platform::WM_FLASH_DONE && role_ == Role::Dialog) {
    // Posted by the worker after it stored the result code in the job record.
    event.kind = RunEventKind::Done;
  } else {
    return;
  }
  queue_.push(event);
}

}  // namespace r7k::cli
