/*
 * Folds one run's events into progress figures: the init step, the acknowledged bytes, and the
 * times the try started, reached programming, last got bytes and ended. Rates and estimates are
 * worked out from those stored times when asked for, so they change only as events are applied.
 */
#include "cli/run_progress.h"

namespace r7k::cli {
namespace {

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

void RunProgress::apply(const RunEvent& event) {
  switch (event.kind) {
    case RunEventKind::Started:
      // A new try starts the figures afresh.
      *this = RunProgress(total_);
      startedAt_ = event.at;
      break;
    case RunEventKind::AttemptFailed:
      break;
    case RunEventKind::InitStep:
      step_ = static_cast<int>(event.value);
      if (step_ == kInitSteps) programmingAt_ = event.at;
      break;
    case RunEventKind::Bytes:
      bytes_ = static_cast<std::uint32_t>(event.value);
      lastBytesAt_ = event.at;
      break;
    case RunEventKind::DownloadBegins:
      downloading_ = true;
      break;
    case RunEventKind::Done:
      doneAt_ = event.at;
      break;
  }
}

double RunProgress::percent() const {
  if (total_ == 0) return 0.0;
  return 100.0 * static_cast<double>(bytes_) / static_cast<double>(total_);
}

double RunProgress::elapsedSeconds(Clock::time_point now) const {
  if (!startedAt_) return 0.0;
  return secondsBetween(*startedAt_, doneAt_.value_or(now));
}

std::optional<double> RunProgress::bytesPerSecond() const {
  if (!programmingAt_ || !lastBytesAt_ || bytes_ == 0) return std::nullopt;
  // Example: 64000 bytes acknowledged 8 s after step 22 gives 8000 bytes/s, and with a total of
  // 128000, secondsLeft is 8 and percent is 50.
  const double seconds = secondsBetween(*programmingAt_, *lastBytesAt_);
  if (seconds <= 0.0) return std::nullopt;
  return static_cast<double>(bytes_) / seconds;
}

std::optional<double> RunProgress::secondsLeft() const {
  const auto rate = bytesPerSecond();
  if (!rate) return std::nullopt;
  const std::uint32_t remaining = total_ > bytes_ ? total_ - bytes_ : 0;
  return static_cast<double>(remaining) / *rate;
}

}  // namespace r7k::cli
