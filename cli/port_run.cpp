/*
 * Runs one modem's flash job on a worker thread, retries it and records every try. The constructor
 * fills the job from the port and its own image copy, and points the job's three window handles at
 * RunWindows, so the job's progress messages become events on the shared queue. start launches
 * work, which loops over the tries. Each try pushes Started, calls RunFlash, captures the port
 * trouble and records the try, then either stops or pushes AttemptFailed and pauses. attempts_ and
 * logError_ are shared across threads under recordsMutex_.
 */
#include "cli/port_run.h"

#include "cli/run_stages.h"
#include "engine/loader_frames.h"
#include "platform/adapter_timer.h"
#include "platform/interrupt_signal.h"
#include "platform/serial_api.h"
#include "records/adapter_latency.h"
#include "records/diagnosis.h"

namespace r7k::cli {
namespace {

// Pause between tries, in milliseconds, with the port closed.
constexpr std::uint32_t kRetryPauseMs = 1000;

}  // namespace

PortRun::PortRun(MappedPort port, const FlashImage& image, RunEventQueue& queue, std::size_t index,
                 const RunSettings& settings)
    : port_(std::move(port)),
      image_(image),
      queue_(queue),
      index_(index),
      windows_(queue, index),
      settings_(settings) {
  // The job is filled from the member image_, not the caller's image, so what it points at lives
  // as long as this run.
  fillStandardJob(job_, image_, port_.comNumber);
  job_.initBarWindow = windows_.initBar();
  job_.progBarWindow = windows_.progBar();
  job_.dialogWindow = windows_.dialog();
}

// Joining here keeps the worker from touching members after destruction. A run never started, or
// already joined, passes straight through.
PortRun::~PortRun() { join(); }

double PortRun::wireRate() const {
  return engine::payloadWireRate(engine::loaderBitRate(job_.speedSelector));
}

void PortRun::start() {
  // The guard is in force only while the worker thread is created.
  const platform::InterruptsBlockedForNewThreads blocked;
  worker_ = std::thread([this] { work(); });
}

void PortRun::join() {
  if (worker_.joinable()) worker_.join();
}

std::string PortRun::troubleText() const {
  // trouble_ is taken after every try, so its text is offered only when the final result code is
  // nonzero.
  return job_.resultCode != 0 ? platform::describePortTrouble(trouble_) : std::string();
}

void PortRun::logAbandoned(int step, std::uint32_t bytes, double seconds) {
  // Meant for another thread while the worker may still run: it reads only port_, settings_ and
  // the arguments, plus the try count under recordsMutex_.
  if (settings_.log == nullptr) return;
  records::RunRecord record;
  record.time = records::utcTimestamp(std::chrono::system_clock::now());
  record.program = settings_.program;
  record.toolVersion = settings_.version;
  record.port = port_.label();
  record.device = port_.device;
  record.resultCode = records::kAbandonedResult;
  record.resultText = "abandoned by a second Ctrl-C while the run went on";
  record.phase = phaseName(phaseAtStep(step));
  record.bytesProgrammed = bytes;
  record.seconds = seconds;
  record.abandoned = true;
  // From kFirstEraseStep on, the modem's flash may already have changed, and the advice follows
  // from that.
  record.eraseBegan = step >= kFirstEraseStep;
  record.advice = record.eraseBegan
                      ? "the modem may be left partly erased or programmed: run it again"
                      : "nothing was erased: run it again when ready";
  {
    std::lock_guard lock(recordsMutex_);
    // The abandoned try is numbered one past the recorded tries, so it is 3 after two recorded
    // tries.
    record.attempt = static_cast<int>(attempts_.size()) + 1;
  }
  std::string error;
  // A failure to append here is dropped and is not stored in logError_.
  settings_.log->append(record, error);
}

std::string PortRun::adapterText() const {
  // Reads the adapter's current latency timer and judges it against the answers gathered in
  // job_.facts.
  const auto timer = platform::adapterLatencyTimerMs(port_.device);
  return records::adapterLatencyText(records::judgeAdapterLatency(job_.facts, timer), port_.device);
}

std::vector<records::RunRecord> PortRun::attempts() const {
  std::lock_guard lock(recordsMutex_);
  return attempts_;
}

std::string PortRun::logError() const {
  std::lock_guard lock(recordsMutex_);
  return logError_;
}

void PortRun::work() {
  // Set first, so isWorkerThread is true for every message sent from inside RunFlash.
  workerId_ = std::this_thread::get_id();
  for (int attempt = 1;; ++attempt) {
    const auto started = Clock::now();
    queue_.push({index_, RunEventKind::Started, attempt, started});
    if (settings_.wire != nullptr) settings_.wire->begin(port_.openName());
    // Reset so that a retry's byte count starts from zero and not from the failed try's count.
    job_.bytesProgrammed = 0;
    job_.resultCode = job_.RunFlash();
    // Taken right after RunFlash and before the record is written, so it belongs to this try.
    trouble_ = platform::lastPortTrouble();
    // Every try is recorded before the retry decision, so the final try is always in attempts().
    // With retries set to 2, tries 1 and 2 may be followed by another, and try 3 always ends the
    // loop.
    record(attempt, started);
    // Once a block may be erased the modem's state is unknown: only the user runs it again.
    if (attempt > settings_.retries || !records::worthRetrying(job_)) break;
    // A failed sync or a refused 'H' leaves the loader running at the download speed, where a
    // flash-mode request at 9600 bit/s cannot reach it: the next try syncs first.
    job_.syncFirst = job_.facts.phase == RunPhase::Syncing ||
                             job_.facts.phase == RunPhase::SelectingErase ||
                             job_.facts.resumedInLoader
                         ? 1
                         : 0;
    // Pushed only for a try that will be retried, after its record is stored.
    queue_.push({index_, RunEventKind::AttemptFailed, attempt, Clock::now()});
    // A moment with the port closed before the next try, as a person would leave it.
    platform::Sleep(kRetryPauseMs);
  }
  // Posted once, after the last try's result code is in job_. This becomes the Done event that
  // makes the job's fields readable.
  platform::PostMessage(job_.dialogWindow, platform::WM_FLASH_DONE, 0, 0);
}

void PortRun::record(int attempt, Clock::time_point started) {
  // Without a wire recorder, the record gets an empty summary.
  const records::WireSummary wire = settings_.wire != nullptr
                                        ? settings_.wire->summary(port_.openName())
                                        : records::WireSummary{};
  records::RunRecord record = records::recordOfRun(job_, wire);
  record.program = settings_.program;
  record.toolVersion = settings_.version;
  record.port = port_.label();
  record.device = port_.device;
  records::addLateAnswers(record, job_.facts);
  record.attempt = attempt;
  record.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::string error;
  // The log is written outside the lock. Only a failed append to an existing log produces an
  // error.
  const bool logged = settings_.log == nullptr || settings_.log->append(record, error);
  std::lock_guard lock(recordsMutex_);
  // Only the first log failure is kept, and later ones are dropped.
  if (!logged && logError_.empty()) logError_ = error;
  attempts_.push_back(std::move(record));
}

}  // namespace r7k::cli
