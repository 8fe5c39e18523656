/*
 * Tests how a run's reports turn into text: RunProgress takes each event, PlainProgressWriter
 * turns it into stamped lines for plain output, liveLine renders the live view at a given moment,
 * and resultLines sums up a finished run. Stamps count from the latest Started event, and the
 * numbers below show rates counting from init step 22.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/progress_text.h"
#include "cli/run_progress.h"
#include "platform/window_messages.h"

namespace r7k::cli {
namespace {

using namespace std::chrono_literals;

// Feeds a run's reports at chosen moments into its progress and its plain writer.
class RunScript {
 public:
  // The progress knows only the payload size; the writer stamps its lines with COM4.
  explicit RunScript(std::uint32_t payload) : progress(payload), writer("COM4") {}

  // Applies the event before asking the writer, so the lines returned already see the progress as
  // updated by this event.
  std::vector<std::string> at(Clock::duration when, RunEventKind kind, std::int64_t value = 0) {
    const RunEvent event{0, kind, value, start + when};
    progress.apply(event);
    return writer.linesFor(event, progress);
  }

  Clock::time_point start = Clock::now();
  RunProgress progress;
  PlainProgressWriter writer;
};

TEST(PlainProgress, OneStampedLinePerStageAndPerTenthOfThePayload) {
  RunScript run(4620);  // 35 packets of 132 bytes
  std::vector<std::string> lines;
  auto keep = [&](std::vector<std::string> more) {
    lines.insert(lines.end(), more.begin(), more.end());
  };
  keep(run.at(0s, RunEventKind::Started));
  for (int step : {1, 2, 2}) keep(run.at(2s, RunEventKind::InitStep, step));
  keep(run.at(3s, RunEventKind::InitStep, 3));
  keep(run.at(3s, RunEventKind::DownloadBegins));
  for (int step : {4, 5, 6, 21, 22}) keep(run.at(3s, RunEventKind::InitStep, step));
  const std::size_t beforeBytes = lines.size();
  for (int packet = 1; packet <= 35; ++packet)
    keep(run.at(3s + packet * 100ms, RunEventKind::Bytes, packet * 132));

  // The run reports step 2 twice; its stage shows once.
  const std::vector<std::string> stages{
      "COM4: [0.00 s] run started",
      "COM4: [2.00 s] port open at 9600 bit/s, modem settling",
      "COM4: [2.00 s] identifying the modem",
      "COM4: [3.00 s] syncing with the loader",
      "COM4: [3.00 s] identification passed, download begins",
      "COM4: [3.00 s] loader synced, erasing",
      "COM4: [3.00 s] block 0 erased",
      "COM4: [3.00 s] block 1 erased",
      "COM4: [3.00 s] erasure done",
      "COM4: [3.00 s] programming",
  };
  ASSERT_EQ(beforeBytes, stages.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 10), stages);
  // A tenth of 4,620 is 462 bytes, and each tenth is first reached by a different packet, so the
  // loop yields exactly ten byte lines; 528 bytes 0.4 s after step 22 is 1,320 bytes per second,
  // and the remaining 4,092 bytes take 3.1 s at that rate.
  ASSERT_EQ(lines.size() - beforeBytes, 10u);
  // 4 packets = 528 bytes is the first tenth reached; 1320 bytes per second from then on.
  EXPECT_EQ(lines[beforeBytes], "COM4: [3.40 s] 528/4,620 bytes (10%), 1.3 kB/s, 3.1 s left");
  // The last packet arrives at 3.00 s plus 35 × 100 ms; at 100% no time left is shown.
  EXPECT_EQ(lines.back(), "COM4: [6.50 s] 4,620/4,620 bytes (100%), 1.3 kB/s");
}

TEST(PlainProgress, ASecondTryStartsItsClockAndStagesAfresh) {
  RunScript run(4620);
  run.at(0s, RunEventKind::Started, 1);
  run.at(0s, RunEventKind::InitStep, 1);
  run.at(2s, RunEventKind::InitStep, 2);
  // A failed attempt prints nothing by itself; Started with value 2 then restarts the clock at
  // that event's 3 s, so stamps read from zero and stage 1 shows again.
  EXPECT_TRUE(run.at(3s, RunEventKind::AttemptFailed, 1).empty());
  EXPECT_EQ(run.at(3s, RunEventKind::Started, 2),
            std::vector<std::string>{"COM4: [0.00 s] try 2 started"});
  EXPECT_EQ(run.at(3s, RunEventKind::InitStep, 1),
            std::vector<std::string>{"COM4: [0.00 s] port open at 9600 bit/s, modem settling"});
  EXPECT_EQ(run.at(5s, RunEventKind::InitStep, 2),
            std::vector<std::string>{"COM4: [2.00 s] identifying the modem"});
}

TEST(PlainProgress, AJumpOverSeveralTenthsGivesOneLine) {
  RunScript run(1000);
  // Payload 1,000 makes a tenth 100 bytes: 50 bytes reaches none, 730 crosses seven tenths at once
  // yet yields a single line at 70%, and 790 stays within the seventh.
  run.at(0s, RunEventKind::InitStep, 22);
  EXPECT_EQ(run.at(1s, RunEventKind::Bytes, 50).size(), 0u);
  const auto lines = run.at(2s, RunEventKind::Bytes, 730);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("(70%)"), std::string::npos) << lines[0];
  EXPECT_EQ(run.at(3s, RunEventKind::Bytes, 790).size(), 0u);
}

TEST(LiveProgress, LineShowsStepBytesPercentRateAndTimeLeft) {
  RunScript run(339772);
  run.at(0s, RunEventKind::Started);
  run.at(0s, RunEventKind::InitStep, 2);
  // Before any bytes the rate shows as --, and the last field names the current stage.
  EXPECT_EQ(liveLine("COM1", run.progress, run.start + 1s),
            "COM1  init 2/22  0/339,772 bytes    0.0%  -- kB/s  identifying");
  run.at(3s, RunEventKind::DownloadBegins);
  run.at(3s, RunEventKind::InitStep, 9);
  EXPECT_EQ(liveLine("COM1", run.progress, run.start + 4s),
            "COM1  init 9/22  0/339,772 bytes    0.0%  -- kB/s  erasing");
  run.at(10s, RunEventKind::InitStep, 22);
  run.at(50s, RunEventKind::Bytes, 169884);
  // The rate counts from init step 22 at 10 s: 169,884 bytes in 40 s is about 4,247 bytes per
  // second, and the other 169,888 bytes need 40.0 s at that rate.
  EXPECT_EQ(liveLine("COM1", run.progress, run.start + 50s),
            "COM1  init 22/22  169,884/339,772 bytes   50.0%  4.2 kB/s  40.0 s left");
  run.at(90s, RunEventKind::Bytes, 339772);
  run.at(91s, RunEventKind::Done);
  // Once Done arrives the elapsed time stays at 91 s, shown 1:31, however late the line is drawn.
  EXPECT_EQ(liveLine("COM1", run.progress, run.start + 200s),
            "COM1  init 22/22  339,772/339,772 bytes  100.0%  4.2 kB/s  done in 1:31");
}

TEST(RunResult, CodeTextBytesTimeAndThroughput) {
  RunScript run(4620);
  run.at(0s, RunEventKind::Started);
  run.at(2s, RunEventKind::InitStep, 22);
  run.at(4s, RunEventKind::Bytes, 4620);
  run.at(4500ms, RunEventKind::Done);
  // The 4.5 s runs from Started to Done, while the rate counts from step 22 at 2 s: 4,620 bytes in
  // 2 s is 2,310 per second, which against 3,754.7 is 61.5%, shown as 62%.
  EXPECT_EQ(
      resultLines("COM2", 0, "Programming completed succesfully!", run.progress, Clock::now()),
      (std::vector<std::string>{"COM2: result 0: Programming completed succesfully!",
                                "COM2: 4,620 bytes in 4.5 s, 2.3 kB/s while programming"}));

  // Against the wire's own rate.
  EXPECT_EQ(resultLines("COM2", 0, "done", run.progress, Clock::now(), 3754.7)[1],
            "COM2: 4,620 bytes in 4.5 s, 2.3 kB/s while programming (62% of the wire's 3.8 kB/s)");
  // kFullSpeedWire gives a fixed explanation in place of a percentage.
  EXPECT_EQ(resultLines("COM2", 0, "done", run.progress, Clock::now(), kFullSpeedWire)[1],
            "COM2: 4,620 bytes in 4.5 s, 2.3 kB/s while programming (a simulated wire at full "
            "speed: the pace of the program and the simulator)");

  RunScript silent(4620);
  silent.at(0s, RunEventKind::Started);
  silent.at(2400ms, RunEventKind::Done);
  // Without bytes the line ends after the time, and a \r\n inside the result text becomes a
  // newline followed by a four-space indent.
  EXPECT_EQ(resultLines("COM2", 3, "first line\r\nsecond line", silent.progress, Clock::now()),
            (std::vector<std::string>{"COM2: result 3: first line\n    second line",
                                      "COM2: 0 bytes in 2.4 s"}));
}

TEST(ProgressText, NumbersAndDurations) {
  EXPECT_EQ(groupedNumber(0), "0");
  EXPECT_EQ(groupedNumber(999), "999");
  EXPECT_EQ(groupedNumber(1000), "1,000");
  EXPECT_EQ(groupedNumber(339772), "339,772");
  EXPECT_EQ(groupedNumber(1234567), "1,234,567");
  // Under a minute a duration shows tenths of a second; 59.96 rounds to 60.0 and so switches to
  // minutes and seconds, and minutes keep counting past 59 with no hours field.
  EXPECT_EQ(durationText(0.04), "0.0 s");
  EXPECT_EQ(durationText(59.9), "59.9 s");
  EXPECT_EQ(durationText(59.96), "1:00");
  EXPECT_EQ(durationText(95.2), "1:35");
  EXPECT_EQ(durationText(3600), "60:00");
  // 3,572.4 bytes per second shows as 3.6 kB/s, a kB being 1,000 bytes.
  EXPECT_EQ(rateText(3572.4), "3.6 kB/s");
}

}  // namespace
}  // namespace r7k::cli
