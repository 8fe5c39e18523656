#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/window_messages.h"

namespace r7k::cli {

using Clock = std::chrono::steady_clock;

// What a run reported, in the order it reported it.
enum class RunEventKind {
  Started,         // the worker began a try of the run (value: the try, from 1)
  InitStep,        // the init bar's position: step 1 to 22
  Bytes,           // the programming bar's position: bytes acknowledged
  DownloadBegins,  // identification is over; the run can no longer be cancelled
  AttemptFailed,   // a try failed before erasing and the port is tried again (value: the try)
  Done,            // the run is over; its result code is in the job record
};

struct RunEvent {
  std::size_t run = 0;  // index of the run among this call's runs
  RunEventKind kind = RunEventKind::Started;
  std::int64_t value = 0;
  Clock::time_point at;
};

// Carries the runs' reports from their worker threads to the thread that shows them. Pushing never
// waits for the reader.
class RunEventQueue {
 public:
  void push(const RunEvent& event);
  // Waits up to `timeout` for at least one event, then takes every queued event in order.
  std::vector<RunEvent> takeAll(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<RunEvent> events_;
};

// The three windows that a job reports to (init bar, programming bar, dialog), for one run: each
// turns the posts it receives into events on the queue.
class RunWindows {
 public:
  RunWindows(RunEventQueue& queue, std::size_t run);
  RunWindows(const RunWindows&) = delete;
  RunWindows& operator=(const RunWindows&) = delete;

  platform::WindowHandle initBar() { return &initBar_; }
  platform::WindowHandle progBar() { return &progBar_; }
  platform::WindowHandle dialog() { return &dialog_; }

 private:
  enum class Role { InitBar, ProgBar, Dialog };
  class Window : public platform::MessageReceiver {
   public:
    Window(RunEventQueue& queue, std::size_t run, Role role);
    void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;

   private:
    RunEventQueue& queue_;
    std::size_t run_;
    Role role_;
  };
  Window initBar_;
  Window progBar_;
  Window dialog_;
};

}  // namespace r7k::cli
