#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "cli/run_progress.h"

namespace r7k::cli {

// "339,772"
std::string groupedNumber(std::uint64_t value);
// "3.6 kB/s" (1 kB = 1000 bytes)
std::string rateText(double bytesPerSecond);
// "4.2 s" below a minute, "1:35" (minutes:seconds) from there on.
std::string durationText(double seconds);

// One line of the live display: the init step, bytes, percent, throughput and time left.
std::string liveLine(const std::string& label, const RunProgress& progress, Clock::time_point now);

// The plain line-by-line report of one run for output that is not a terminal, each line stamped
// with the seconds since the run (or its try) began: a line for each stage the run reaches and for
// the download's start, and one each time another tenth of the payload is acknowledged.
class PlainProgressWriter {
 public:
  explicit PlainProgressWriter(std::string label) : label_(std::move(label)) {}
  // The lines to print for an event that `progress` has already taken in.
  std::vector<std::string> linesFor(const RunEvent& event, const RunProgress& progress);

 private:
  std::string stamped(const RunEvent& event, const RunProgress& progress,
                      const std::string& text) const;

  std::string label_;
  int tenthsShown_ = 0;
  int stepShown_ = 0;
};

// The wire rate of a simulated wire that runs at full speed: the throughput is then the pace of
// the program and the simulator, and there is no wire speed to compare it with.
inline constexpr double kFullSpeedWire = -1;

// The end of a run: its result code with the dialog's text, then bytes, time and throughput, and
// the throughput as a share of `wireRate` (the payload rate the wire allows) when that is given;
// with kFullSpeedWire, a note that no wire limited it.
std::vector<std::string> resultLines(const std::string& label, std::int32_t code,
                                     const std::string& text, const RunProgress& progress,
                                     Clock::time_point now, double wireRate = 0);

}  // namespace r7k::cli
