#include "records/adapter_latency.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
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
  std::optional<int> timerMs;  // as the system shows it
  int medianMs;
  const char* says;  // part of the sentence; empty: nothing is said
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LateAnswers : public ::testing::TestWithParam<Case> {};

TEST_P(LateAnswers, AreToldWithTheirLikelyCause) {
  const Case& c = GetParam();
  const AdapterLatency a = judgeAdapterLatency(c.facts, c.timerMs);
  EXPECT_EQ(a.medianMs, c.medianMs);
  const std::string text = adapterLatencyText(a, "/dev/ttyUSB1");
  if (*c.says == '\0') {
    EXPECT_FALSE(a.late);
    EXPECT_EQ(text, "");
  } else {
    EXPECT_TRUE(a.late);
    EXPECT_NE(text.find("answers came a median " + std::to_string(c.medianMs) + " ms after"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateAnswers,
    ::testing::Values(
        // A plain UART or a low-latency adapter: answers within a millisecond or two.
        Case{"Prompt", delays(2500, [](int k) { return k % 3; }), std::nullopt, 1, ""},
        // A busy machine now and then: a few very late answers among prompt ones.
        Case{"BusyMachine", delays(2500, [](int k) { return k % 40 == 0 ? 60 : k % 2; }),
             std::nullopt, 1, ""},
        // Frames in step with a 16 ms timer: each answer a steady 14 ms late.
        Case{"TimerUnknown", delays(2500, [](int k) { return 14 + k % 2; }), std::nullopt, 14,
             "a USB adapter's latency timer holds received bytes back (or the modem"},
        Case{"TimerShown", delays(2500, [](int k) { return 14 + k % 2; }), 16, 14,
             "for up to its latency timer, 16 ms (its driver did not take"},
        // The adapter passes bytes on at once: the modem itself is slow, and no fix is offered.
        Case{"SlowModem", delays(2500, [](int) { return 20; }), 1, 20,
             "though the adapter's latency timer is 1 ms: the modem takes its time"},
        Case{"TooFew", delays(kLeastPackets - 1, [](int) { return 14; }), std::nullopt, 14, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterLatency, SavingIsWhatEachAnswerWasLateBeyondAMillisecond) {
  // 100 answers 16 ms late and 100 at 4 ms: 100 x 15 ms + 100 x 3 ms.
  const AdapterLatency a =
      judgeAdapterLatency(delays(200, [](int k) { return k % 2 ? 16 : 4; }), std::nullopt);
  EXPECT_TRUE(a.late);
  EXPECT_DOUBLE_EQ(a.savableSeconds, 1.8);
  const std::string text = adapterLatencyText(a, "/dev/ttyUSB1");
  EXPECT_NE(text.find("would have saved about 1.8 s"), std::string::npos) << text;
#ifndef _WIN32
  EXPECT_NE(text.find("/sys/bus/usb-serial/devices/ttyUSB1/latency_timer"), std::string::npos)
      << text;
#else
  EXPECT_NE(text.find("Latency Timer (msec) to 1"), std::string::npos) << text;
#endif
}

}  // namespace
}  // namespace r7k::records
