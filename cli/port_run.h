#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "cli/port_map.h"
#include "cli/run_events.h"
#include "job/flash_image.h"
#include "job/mass_flash_3069.h"

namespace r7k::cli {

// One modem's flashing run on its own worker thread, with its own job record filled as the flash
// dialog fills it and its own copy of the checked image. The worker stores the result code in the
// job and then posts WM_FLASH_DONE to the run's dialog window; the job's other fields are read
// only after that.
class PortRun {
 public:
  PortRun(MappedPort port, const FlashImage& image, RunEventQueue& queue, std::size_t index);
  ~PortRun();  // waits for the worker
  PortRun(const PortRun&) = delete;
  PortRun& operator=(const PortRun&) = delete;

  // Before start: the run takes loader replies as complete once the line is quiet.
  void useFastReplies() { job_.fastReplies = 1; }
  void start();
  // What closing the dialog does: the run stops if it has not yet looked at the flag.
  void requestCancel() { job_.cancelRequested = 1; }
  void join();

  const MappedPort& port() const { return port_; }
  std::uint32_t payloadLength() const { return job_.payloadLength; }
  // The payload rate the wire allows at the run's download speed.
  double wireRate() const;
  platform::WindowHandle dialogWindow() const { return job_.dialogWindow; }
  // True on the run's worker thread (the serial component's notices name no owner window).
  bool isWorkerThread() const { return workerId_.load() == std::this_thread::get_id(); }

  // Valid once the run's Done event has arrived.
  std::int32_t resultCode() const { return job_.resultCode; }
  std::string resultText() const { return job_.ResultText(job_.resultCode); }

 private:
  void work();

  MappedPort port_;
  FlashImage image_;  // the job's payload points into this copy
  RunEventQueue& queue_;
  std::size_t index_;
  RunWindows windows_;
  CMassFlash_3069 job_;
  std::atomic<std::thread::id> workerId_{};
  std::thread worker_;
};

}  // namespace r7k::cli
