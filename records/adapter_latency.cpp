#include "records/adapter_latency.h"

#include <cmath>
#include <cstdio>

namespace r7k::records {
namespace {

// The smallest delay at or below which at least `share` of the measured packets lie.
int percentile(const RunFacts& facts, int packets, double share) {
  const double wanted = share * packets;
  int seen = 0;
  for (int ms = 0; ms < RunFacts::kDelaySlots; ++ms) {
    seen += facts.answerDelayCounts[static_cast<std::size_t>(ms)];
    if (seen >= wanted) return ms;
  }
  return RunFacts::kDelaySlots - 1;
}

}  // namespace

AdapterLatency judgeAdapterLatency(const RunFacts& facts) {
  AdapterLatency a;
  double excessMs = 0;
  for (int ms = 0; ms < RunFacts::kDelaySlots; ++ms) {
    const int count = facts.answerDelayCounts[static_cast<std::size_t>(ms)];
    a.packets += count;
    // With a 1 ms timer an answer comes at most about a millisecond late.
    if (ms > 1) excessMs += static_cast<double>(count) * (ms - 1);
  }
  if (a.packets == 0) return a;
  a.medianMs = percentile(facts, a.packets, 0.5);
  if (a.packets < kLeastPackets) return a;
  const int low = percentile(facts, a.packets, 0.1);
  const int high = percentile(facts, a.packets, 0.9);
  const int spread = high - low;
  a.heldBack = high >= 4 && spread >= 3 && 2 * spread >= high;
  if (!a.heldBack) return a;
  a.timerMs = percentile(facts, a.packets, 0.98);
  // Counted over the full packets only: the other frames of a run are a few dozen.
  a.savableSeconds = excessMs / 1000.0;
  return a;
}

std::string adapterLatencyFix(const std::string& device) {
#ifdef _WIN32
  (void)device;
  return "in Device Manager open the port's Properties > Port Settings > Advanced and set "
         "Latency Timer (msec) to 1";
#else
  std::string name = device;
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty()) name = "ttyUSB0";
  return "the driver did not take the program's request for low latency: set its timer with "
         "'echo 1 | sudo tee /sys/bus/usb-serial/devices/" +
         name + "/latency_timer', or for good with a udev rule (see the troubleshooting guide)";
#endif
}

std::string adapterLatencyText(const AdapterLatency& latency, const std::string& device) {
  if (!latency.heldBack) return {};
  char saved[32];
  std::snprintf(saved, sizeof saved, "%.0f", std::round(latency.savableSeconds));
  return "answers came a median " + std::to_string(latency.medianMs) + " ms late, spread up to " +
         std::to_string(latency.timerMs) +
         " ms: the USB adapter holds received bytes back (its latency timer); a 1 ms timer would "
         "have saved about " +
         saved + " s: " + adapterLatencyFix(device);
}

}  // namespace r7k::records
