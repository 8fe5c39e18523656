#pragma once
#include <cstdint>
#include <optional>

#include "cli/run_events.h"

namespace r7k::cli {

inline constexpr int kInitSteps = 22;  // the init bar's last step: programming has begun

// What is known about one run from its reports: where it stands and how fast it goes.
class RunProgress {
 public:
  explicit RunProgress(std::uint32_t payloadLength) : total_(payloadLength) {}

  void apply(const RunEvent& event);

  bool started() const { return startedAt_.has_value(); }
  bool downloading() const { return downloading_; }
  bool done() const { return doneAt_.has_value(); }
  int step() const { return step_; }
  std::uint32_t bytes() const { return bytes_; }
  std::uint32_t total() const { return total_; }
  double percent() const;

  // Seconds since the run started, up to its end once it is over.
  double elapsedSeconds(Clock::time_point now) const;
  // Acknowledged bytes per second since programming began; nothing before the first packet.
  std::optional<double> bytesPerSecond() const;
  // Seconds until the last byte at the rate so far; nothing without a rate.
  std::optional<double> secondsLeft() const;

 private:
  std::uint32_t total_;
  int step_ = 0;
  std::uint32_t bytes_ = 0;
  bool downloading_ = false;
  std::optional<Clock::time_point> startedAt_;
  std::optional<Clock::time_point> programmingAt_;
  std::optional<Clock::time_point> lastBytesAt_;
  std::optional<Clock::time_point> doneAt_;
};

}  // namespace r7k::cli
