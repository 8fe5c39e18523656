#pragma once
#include <optional>
#include <string>

#include "job/run_facts.h"

namespace r7k::records {

// What the answer delays of a run's full data packets say about the line. A USB adapter of the
// FTDI kind holds received bytes until its latency timer runs out (16 ms by default); since the
// run sends each frame right after the last answer came, the frames keep step with the adapter's
// timer and every answer comes a steady few ms late. A modem that takes its time looks the same
// from here, so where the system shows the adapter's timer, it decides.
struct AdapterLatency {
  int packets = 0;   // full data packets whose answer delay was measured
  int medianMs = 0;  // their median delay, from when the packet could have left the wire
  // The answers came late: a median of kLateMs or more over at least kLeastPackets packets.
  bool late = false;
  std::optional<int> timerMs;  // the adapter's latency timer, where the system shows it
  double savableSeconds = 0;   // what answers within 1 ms would have saved this run
};

inline constexpr int kLeastPackets = 20;
inline constexpr int kLateMs = 4;
AdapterLatency judgeAdapterLatency(const RunFacts& facts, std::optional<int> timerMs);

// The fix for this system: Linux the adapter's latency_timer in sysfs (the program already asks
// the driver for low latency, so a driver that still holds bytes ignored that) or a udev rule;
// Windows the adapter's Latency Timer in Device Manager.
std::string adapterLatencyFix(const std::string& device);

// One sentence for late answers, with their likely cause, its cost and its fix; empty when the
// answers were not late.
std::string adapterLatencyText(const AdapterLatency& latency, const std::string& device);

}  // namespace r7k::records
