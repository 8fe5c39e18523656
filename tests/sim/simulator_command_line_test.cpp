// The simulator's command line, read without starting a modem.
#include "sim/simulator_command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace r7k::sim {
namespace {

// One command line that must parse: name becomes the test's name suffix, and holds is a predicate
// over the parsed settings that returns true only when every option took effect.
struct Accepted {
  const char* name;
  std::vector<std::string> arguments;
  std::function<bool(const SimulatorSettings&)> holds;
};

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, SetsWhatTheOptionsSay) {
  const auto parsed = parseSimulatorCommandLine(GetParam().arguments);
  // ASSERT rather than EXPECT: when the parse refuses, the settings are not worth checking, and
  // the parser's error text is printed to show why.
  ASSERT_EQ(parsed.action, SimulatorAction::Run) << parsed.error;
  EXPECT_TRUE(GetParam().holds(parsed.settings));
}

// The naming lambda at the end turns each case's name into the test name, so names must stay
// unique and made only of letters, digits and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(
        Accepted{"Nothing",
                 {},
                 [](const SimulatorSettings& s) {
                   // With no arguments: no COM numbers, one run, the default payload expected,
                   // realtime rather than fast, the loader not kept between runs and no fault runs
                   // set.
                   return s.comNumbers.empty() && s.options.runs == 1 && s.expectDefault &&
                          !s.options.fast && !s.options.keepLoaderBetweenRuns &&
                          s.options.faultRuns == 0;
                 }},
        Accepted{"ComRange",
                 {"--com", "3-5", "--com", "9"},
                 [](const SimulatorSettings& s) {
                   // A range is inclusive and a repeated --com appends, so 3-5 then 9 gives 3, 4,
                   // 5, 9 in the order given.
                   return s.comNumbers == std::vector<int>{3, 4, 5, 9};
                 }},
        Accepted{"HexNumbers",
                 {"--status-h", "0x29", "--loader-baud", "115200"},
                 [](const SimulatorSettings& s) {
                   // Numbers take a 0x prefix as well as decimal; --status-h fills the optional
                   // answer to the erase selection with status 0x29, and --loader-baud takes
                   // 115200 as written.
                   return s.options.answerToEraseSelect &&
                          s.options.answerToEraseSelect->status == 0x29 &&
                          s.options.loaderBaud == 115200;
                 }},
        Accepted{"PacketFaultDefaultsToNak",
                 {"--packet-fault", "7"},
                 [](const SimulatorSettings& s) {
                   // Given only a packet number, the answer to that packet defaults to status
                   // 0x15.
                   return s.options.faultPacket == 7 &&
                          s.options.answerToFaultPacket.status == 0x15;
                 }},
        Accepted{"SilentAnswer",
                 {"--status-erase", "2:silent"},
                 [](const SimulatorSettings& s) {
                   // The K:ANSWER form: 2:silent picks block 2 and makes its answer silence
                   // instead of a status byte.
                   return s.options.faultBlock == 2 && s.options.answerToFaultBlock.silent;
                 }},
        Accepted{"NoiseWithAndWithoutCount",
                 {"--noise", "enq:2:5", "--noise", "packet:3"},
                 [](const SimulatorSettings& s) {
                   // A noise point is written as NAME:INDEX with an optional count: enq:2:5 gives
                   // five bytes at point Enq 2, while packet:3 with no count gets 8.
                   return s.options.noise.size() == 2 && s.options.noise[0].count == 5 &&
                          s.options.noise[0].at == FaultPoint{FaultEvent::Enq, 2} &&
                          s.options.noise[1].count == 8 &&
                          s.options.noise[1].at == FaultPoint{FaultEvent::Packet, 3};
                 }},
        Accepted{
            "StraysWithAndWithoutByte",
            {"--stray", "packet:3:200", "--stray", "erase-select:0:0x42", "--stray", "enq:1:5:21"},
            [](const SimulatorSettings& s) {
              // The POINT:MS[:BYTE] form: packet:3:200 waits 200 ms and falls back to byte 0x06;
              // the byte may be hex (0x42) or decimal (21), and a time of 0 is accepted.
              const auto& st = s.options.strays;
              return st.size() == 3 && st[0].at == FaultPoint{FaultEvent::Packet, 3} &&
                     st[0].afterMs == 200 && st[0].byte == 0x06 &&
                     st[1].at == FaultPoint{FaultEvent::EraseSelect, 0} && st[1].afterMs == 0 &&
                     st[1].byte == 0x42 && st[2].at == FaultPoint{FaultEvent::Enq, 1} &&
                     st[2].afterMs == 5 && st[2].byte == 21;
            }},
        Accepted{"AnswerDelays",
                 {"--answer-delay", "erase:2:30", "--answer-delay", "request:500"},
                 [](const SimulatorSettings& s) {
                   // The POINT:MS form: erase names the EraseBlock event, and request takes no
                   // index, so request:500 lands on Request 0 with 500 ms.
                   const auto& d = s.options.answerDelays;
                   return d.size() == 2 && d[0].at == FaultPoint{FaultEvent::EraseBlock, 2} &&
                          d[0].ms == 30 && d[1].at == FaultPoint{FaultEvent::Request, 0} &&
                          d[1].ms == 500;
                 }},
        Accepted{"EnqLateSyncNoiseLatencyTimer",
                 {"--enq-late", "5", "--sync-noise", "3", "--latency-timer", "16"},
                 [](const SimulatorSettings& s) {
                   // A --sync-noise given as a count alone uses byte 0xFF; the other two plain
                   // numbers are stored unchanged.
                   return s.options.enqLateMs == 5 && s.options.syncNoiseCount == 3 &&
                          s.options.syncNoiseByte == 0xFF && s.options.latencyTimerMs == 16;
                 }},
        Accepted{"SyncNoiseByte",
                 {"--sync-noise", "2:0x15"},
                 [](const SimulatorSettings& s) {
                   // The COUNT:BYTE form: 2:0x15 sets both the count and the byte.
                   return s.options.syncNoiseCount == 2 && s.options.syncNoiseByte == 0x15;
                 }},
        Accepted{"KeptLoaderAndFaultsInTheFirstRunOnly",
                 {"--keep-loader", "--fault-runs", "1", "--status-h", "0x80", "--runs", "2"},
                 [](const SimulatorSettings& s) {
                   // Options are read in any order; --runs after the fault options still sets two
                   // runs, and --fault-runs 1 is stored beside them.
                   return s.options.keepLoaderBetweenRuns && s.options.faultRuns == 1 &&
                          s.options.answerToEraseSelect &&
                          s.options.answerToEraseSelect->status == 0x80 && s.options.runs == 2;
                 }},
        Accepted{"ReplyVariantAndEscapes",
                 {"--reply", "A\\x42\\r\\n"},
                 [](const SimulatorSettings& s) { return s.options.reply == "AB\r\n"; }},
        Accepted{"NoExpect",
                 {"--no-expect", "--quiet", "--strict", "--fast"},
                 [](const SimulatorSettings& s) {
                   // --no-expect clears both the default expectation and the embedded payload; the
                   // other three flags only switch on.
                   return !s.expectDefault && !s.options.expectEmbeddedPayload && s.quiet &&
                          s.strict && s.options.fast;
                 }},
        Accepted{"Lists",
                 {"--reply-pieces", "3,4", "--reply-gaps", "10"},
                 [](const SimulatorSettings& s) {
                   // Lists are comma separated, and a single value gives a one-element list.
                   return s.options.replyPieces == std::vector<std::size_t>{3, 4} &&
                          s.options.replyGapsMs == std::vector<int>{10};
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// One command line that must be refused: exitStatus is 2 for every malformed option below and 1
// for the file that cannot be read, and error is the exact message.
struct Refused {
  const char* name;
  std::vector<std::string> arguments;
  int exitStatus;
  const char* error;
};

class RefusedCommandLine : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusedCommandLine, SaysWhyWithItsExitStatus) {
  const auto parsed = parseSimulatorCommandLine(GetParam().arguments);
  EXPECT_EQ(parsed.action, SimulatorAction::Fail);
  EXPECT_EQ(parsed.exitStatus, GetParam().exitStatus);
  // Messages are compared whole, so any change of wording in the parser breaks these cases.
  EXPECT_EQ(parsed.error, GetParam().error);
}

// Worked refusals: a leading minus is not a number (-1, -5), so negatives are refused as not
// numbers rather than as out of range; a byte too large is echoed as written (256, 0x100); a stray
// missing its time, at an unknown point or with extra values gets the same POINT:MS[:BYTE]
// message, and a trailing colon leaves an empty byte that is not a number; an answer delay takes
// exactly POINT:MS.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCommandLine,
    ::testing::Values(
        Refused{"Unknown", {"--frobnicate"}, 2, "unknown option --frobnicate"},
        Refused{"MissingValue", {"--runs"}, 2, "--runs needs a value"},
        Refused{"NotANumber", {"--runs", "two"}, 2, "--runs: not a number: two"},
        Refused{"Negative", {"--erase-ms", "-1"}, 2, "--erase-ms: not a number: -1"},
        Refused{"BadRange", {"--com", "5-3"}, 2, "--com: bad range 5-3"},
        Refused{"ByteTooLarge", {"--status-c", "256"}, 2, "--status-c: a byte is 0 to 255: 256"},
        Refused{"BadPoint", {"--hangup", "lunch"}, 2, "--hangup: not a point: lunch"},
        Refused{
            "EraseWithoutBlock", {"--status-erase", "0x51"}, 2, "--status-erase needs K:ANSWER"},
        Refused{"UnknownVariant",
                {"--reply-variant", "shf"},
                2,
                "--reply-variant: unknown variant shf"},
        Refused{"StrayWithoutTime",
                {"--stray", "packet:3"},
                2,
                "--stray: not POINT:MS[:BYTE]: packet:3"},
        Refused{
            "StrayAtNoPoint", {"--stray", "lunch:5"}, 2, "--stray: not POINT:MS[:BYTE]: lunch:5"},
        Refused{"StrayTooManyValues",
                {"--stray", "packet:3:5:6:7"},
                2,
                "--stray: not POINT:MS[:BYTE]: packet:3:5:6:7"},
        Refused{"StrayByteTooLarge",
                {"--stray", "erase-end:5:256"},
                2,
                "--stray: a byte is 0 to 255: 256"},
        Refused{"StrayEmptyByte", {"--stray", "packet:3:5:"}, 2, "--stray: not a number: "},
        Refused{"AnswerDelayWithoutTime",
                {"--answer-delay", "erase-end"},
                2,
                "--answer-delay: not POINT:MS: erase-end"},
        Refused{"AnswerDelayWithByte",
                {"--answer-delay", "packet:1:5:6"},
                2,
                "--answer-delay: not POINT:MS: packet:1:5:6"},
        Refused{"AnswerDelayNegative",
                {"--answer-delay", "packet:1:-5"},
                2,
                "--answer-delay: not a number: -5"},
        Refused{"EnqLateNotANumber", {"--enq-late", "soon"}, 2, "--enq-late: not a number: soon"},
        Refused{"SyncNoiseByteTooLarge",
                {"--sync-noise", "3:0x100"},
                2,
                "--sync-noise: a byte is 0 to 255: 0x100"},
        Refused{"LatencyTimerNegative",
                {"--latency-timer", "-1"},
                2,
                "--latency-timer: not a number: -1"},
        Refused{"FaultRunsNotANumber",
                {"--fault-runs", "first"},
                2,
                "--fault-runs: not a number: first"},
        Refused{"UnreadableFile",
                {"--expect", "/nonexistent/payload.bin"},
                1,
                "cannot read /nonexistent/payload.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help and version are chosen even after other options such as --fast or --com 3, and -h works as
// the short form of --help.
TEST(SimulatorCommandLine, HelpAndVersionWinWhereverTheyStand) {
  EXPECT_EQ(parseSimulatorCommandLine({"--fast", "--help"}).action, SimulatorAction::ShowHelp);
  EXPECT_EQ(parseSimulatorCommandLine({"-h"}).action, SimulatorAction::ShowHelp);
  EXPECT_EQ(parseSimulatorCommandLine({"--com", "3", "--version"}).action,
            SimulatorAction::ShowVersion);
}

}  // namespace
}  // namespace r7k::sim
