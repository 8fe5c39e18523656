#pragma once
#include <string>

#include "job/run_facts.h"

namespace r7k::records {

// What the answer delays of a run's full data packets say about the serial adapter. A modem that
// takes its time answers every packet about equally late; an adapter that holds received bytes
// until its latency timer runs out (USB chips of the FTDI kind: 16 ms by default) delivers each
// answer somewhere between at once and a whole timer period late, so its delays spread evenly up
// to that period.
struct AdapterLatency {
  int packets = 0;        // full data packets whose answer delay was measured
  int medianMs = 0;       // their median delay
  bool heldBack = false;  // the delays show an adapter holding bytes back
  int timerMs = 0;  // the timer period the delays point to (their 98th percentile, rounded up)
  double savableSeconds = 0;  // what a 1 ms timer would have saved this run
};

// Needs at least `kLeastPackets` measured packets; a spread counts from a 90th percentile of 4 ms
// whose distance from the 10th percentile is at least half of it and 3 ms.
inline constexpr int kLeastPackets = 20;
AdapterLatency judgeAdapterLatency(const RunFacts& facts);

// The fix for this system, in one sentence: Linux names the driver's latency_timer (the program
// already asks for low latency, so a driver that still holds bytes ignored that) and a udev rule;
// Windows the adapter's Latency Timer in Device Manager.
std::string adapterLatencyFix(const std::string& device);

// "answers came a median 8 ms late, spread up to 16 ms: the USB adapter holds received bytes
// back (its latency timer); a 1 ms timer would have saved about 21 s: <fix>"; empty when the
// delays do not show it.
std::string adapterLatencyText(const AdapterLatency& latency, const std::string& device);

}  // namespace r7k::records
