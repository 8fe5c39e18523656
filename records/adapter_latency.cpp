/*
 * Reduces a run's answer delays, counted per whole millisecond, to a median and to the time faster
 * answers would have saved. It then turns that judgement into a sentence with the likely cause,
 * the cost and this system's fix.
 */
#include "records/adapter_latency.h"

#include <cstdio>

namespace r7k::records {

AdapterLatency judgeAdapterLatency(const RunFacts& facts, std::optional<int> timerMs) {
  AdapterLatency a;
  a.timerMs = timerMs;
  double excessMs = 0;
  // Each answer in a slot above 1 ms adds ms minus 1 to the excess: 30 answers in slot 16 add 450
  // ms.
  for (int ms = 0; ms < RunFacts::kDelaySlots; ++ms) {
    const int count = facts.answerDelayCounts[static_cast<std::size_t>(ms)];
    a.packets += count;
    // Answers without the adapter's hold come within about a millisecond.
    if (ms > 1) excessMs += static_cast<double>(count) * (ms - 1);
  }
  // With no packets measured, late stays false and medianMs stays 0.
  if (a.packets == 0) return a;
  int seen = 0;
  for (int ms = 0; ms < RunFacts::kDelaySlots; ++ms) {
    seen += facts.answerDelayCounts[static_cast<std::size_t>(ms)];
    // The median is the first slot where the running count reaches half: counts 3, 5, 4 in slots 0
    // to 2 (12 packets) give 2*8 >= 12 at slot 1.
    if (2 * seen >= a.packets) {
      a.medianMs = ms;
      break;
    }
  }
  a.late = a.packets >= kLeastPackets && a.medianMs >= kLateMs;
  // Counted over the full packets only: the other frames of a run are a few dozen.
  if (a.late) a.savableSeconds = excessMs / 1000.0;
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
  // /dev/ttyUSB1 gives ttyUSB1; a name of any other form, such as ttyACM0, gives ttyUSB0.
  if (name.rfind("ttyUSB", 0) != 0) name = "ttyUSB0";
  return "set it with 'echo 1 | sudo tee /sys/bus/usb-serial/devices/" + name +
         "/latency_timer', or for good with a udev rule (see the troubleshooting guide)";
#endif
}

std::string adapterLatencyText(const AdapterLatency& latency, const std::string& device) {
  if (!latency.late) return {};
  char saved[32];
  // Below 10 s one decimal is kept (3.4), from 10 s on none (27).
  std::snprintf(saved, sizeof saved, latency.savableSeconds < 10 ? "%.1f" : "%.0f",
                latency.savableSeconds);
  const std::string late = "answers came a median " + std::to_string(latency.medianMs) +
                           " ms after each packet had left the wire";
  const std::string cost = "; answers within 1 ms would have saved about " + std::string(saved) +
                           " s: " + adapterLatencyFix(device);
  if (!latency.timerMs)
    return late +
           ": a USB adapter's latency timer holds received bytes back (or the modem takes "
           "its time)" +
           cost;
  // A timer of 1 ms or less clears the adapter, so this sentence carries no cost and no fix.
  if (*latency.timerMs <= 1)
    return late + ", though the adapter's latency timer is " + std::to_string(*latency.timerMs) +
           " ms: the modem takes its time";
  return late + ": the USB adapter holds received bytes back for up to its latency timer, " +
         std::to_string(*latency.timerMs) +
         " ms (its driver did not take the program's request for low latency)" + cost;
}

}  // namespace r7k::records
