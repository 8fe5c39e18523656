#include "records/adapter_latency.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

namespace r7k::records {
namespace {

// Answer delays of `packets` full packets, the k-th one `delay(k)` ms late.
RunFacts delays(int packets, const std::function<int(int)>& delay) {
  RunFacts f;
  for (int k = 0; k < packets; ++k)
    ++f.answerDelayCounts[static_cast<std::size_t>(std::min(delay(k), RunFacts::kDelaySlots - 1))];
  return f;
}

struct Case {
  const char* name;
  RunFacts facts;
  bool heldBack;
  int medianMs;
  int timerMs;  // checked where held back
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class AdapterDelays : public ::testing::TestWithParam<Case> {};

TEST_P(AdapterDelays, AreTold) {
  const Case& c = GetParam();
  const AdapterLatency a = judgeAdapterLatency(c.facts);
  EXPECT_EQ(a.heldBack, c.heldBack);
  EXPECT_EQ(a.medianMs, c.medianMs);
  const std::string text = adapterLatencyText(a, "/dev/ttyUSB1");
  if (c.heldBack) {
    EXPECT_EQ(a.timerMs, c.timerMs);
    EXPECT_NE(text.find("spread up to " + std::to_string(c.timerMs) + " ms"), std::string::npos)
        << text;
    EXPECT_NE(text.find("latency timer"), std::string::npos) << text;
  } else {
    EXPECT_EQ(text, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdapterDelays,
    ::testing::Values(
        // A plain UART or a low-latency adapter: answers within a millisecond or two.
        Case{"Prompt", delays(2500, [](int k) { return k % 3; }), false, 1, 0},
        // A modem that takes 20 ms for each packet, on a prompt line.
        Case{"SlowModem", delays(2500, [](int k) { return 20 + k % 2; }), false, 20, 0},
        // A 16 ms timer: each answer waits for the next tick, anywhere up to 16 ms.
        Case{"SixteenMsTimer", delays(2560, [](int k) { return k % 17; }), true, 8, 16},
        Case{"FourMsTimer", delays(2500, [](int k) { return k % 5; }), true, 2, 4},
        // A busy machine now and then: a few very late answers among prompt ones.
        Case{"BusyMachine", delays(2500, [](int k) { return k % 40 == 0 ? 60 : k % 2; }), false, 1,
             0},
        // Too few packets to tell.
        Case{"TooFew", delays(kLeastPackets - 1, [](int k) { return k % 17; }), false, 7, 0},
        Case{"NoPackets", RunFacts{}, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterLatency, SavingIsWhatEachAnswerWasLateBeyondAMillisecond) {
  // 100 answers 16 ms late and 100 at once: 100 x 15 ms.
  const AdapterLatency a = judgeAdapterLatency(delays(200, [](int k) { return k % 2 ? 16 : 0; }));
  EXPECT_TRUE(a.heldBack);
  EXPECT_DOUBLE_EQ(a.savableSeconds, 1.5);
  const std::string text = adapterLatencyText(a, "/dev/ttyUSB1");
  EXPECT_NE(text.find("would have saved about 2 s"), std::string::npos) << text;
#ifndef _WIN32
  EXPECT_NE(text.find("/sys/bus/usb-serial/devices/ttyUSB1/latency_timer"), std::string::npos)
      << text;
#else
  EXPECT_NE(text.find("Latency Timer (msec) to 1"), std::string::npos) << text;
#endif
}

}  // namespace
}  // namespace r7k::records
