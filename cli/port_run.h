#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/port_map.h"
#include "cli/run_events.h"
#include "job/flash_image.h"
#include "job/mass_flash_3069.h"
#include "platform/port_use.h"
#include "records/run_log.h"
#include "records/wire_recorder.h"

namespace r7k::cli {

// What the runs of one call share: how often a port is tried again and where runs are recorded.
struct RunSettings {
  int retries = 0;  // further tries after a run that failed before any block was erased
  std::string program;
  std::string version;
  records::WireRecorder* wire = nullptr;  // keeps each port's last bytes; none: not recorded
  records::RunLog* log = nullptr;         // the run log; none: runs are not logged
};

// One modem's flashing run on its own worker thread, with its own job record filled as the flash
// dialog fills it and its own copy of the checked image. The worker stores the result code in the
// job and then posts WM_FLASH_DONE to the run's dialog window; the job's other fields are read
// only after that. A run that failed before erasing began is tried again, up to the settings'
// retries; each try is recorded and reported (AttemptFailed) before the next begins.
class PortRun {
 public:
  PortRun(MappedPort port, const FlashImage& image, RunEventQueue& queue, std::size_t index,
          const RunSettings& settings);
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
  // For a failed run, what befell its port as the system told it (who holds a refused port, a
  // device that went away, a permission refused); empty otherwise.
  std::string troubleText() const;
  const platform::PortTrouble& trouble() const { return trouble_; }
  // Whatever its result: when the answers show an adapter that holds received bytes back, what
  // that cost and how to set it right; empty otherwise.
  std::string adapterText() const;

  // Appends to the run log the record of a run given up while it went on (a second Ctrl-C):
  // what the front end saw of it, marked abandoned. Safe while the worker still runs.
  void logAbandoned(int step, std::uint32_t bytes, double seconds);

  // The record of every try so far, in order; after the Done event the last one is the run's.
  std::vector<records::RunRecord> attempts() const;
  // Why the run log could not be written, or empty.
  std::string logError() const;

 private:
  void work();
  void record(int attempt, Clock::time_point started);

  MappedPort port_;
  FlashImage image_;  // the job's payload points into this copy
  RunEventQueue& queue_;
  std::size_t index_;
  RunWindows windows_;
  const RunSettings& settings_;
  CMassFlash_3069 job_;
  platform::PortTrouble trouble_;  // written by the worker before WM_FLASH_DONE
  mutable std::mutex recordsMutex_;
  std::vector<records::RunRecord> attempts_;
  std::string logError_;
  std::atomic<std::thread::id> workerId_{};
  std::thread worker_;
};

}  // namespace r7k::cli
