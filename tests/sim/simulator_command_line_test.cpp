// The simulator's command line, read without starting a modem.
#include "sim/simulator_command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace r7k::sim {
namespace {

struct Accepted {
  const char* name;
  std::vector<std::string> arguments;
  std::function<bool(const SimulatorSettings&)> holds;
};

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedCommandLine, SetsWhatTheOptionsSay) {
  const auto parsed = parseSimulatorCommandLine(GetParam().arguments);
  ASSERT_EQ(parsed.action, SimulatorAction::Run) << parsed.error;
  EXPECT_TRUE(GetParam().holds(parsed.settings));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptedCommandLine,
    ::testing::Values(Accepted{"Nothing",
                               {},
                               [](const SimulatorSettings& s) {
                                 return s.comNumbers.empty() && s.options.runs == 1 &&
                                        s.expectDefault && !s.options.fast;
                               }},
                      Accepted{"ComRange",
                               {"--com", "3-5", "--com", "9"},
                               [](const SimulatorSettings& s) {
                                 return s.comNumbers == std::vector<int>{3, 4, 5, 9};
                               }},
                      Accepted{"HexNumbers",
                               {"--status-h", "0x29", "--loader-baud", "115200"},
                               [](const SimulatorSettings& s) {
                                 return s.options.answerToEraseSelect &&
                                        s.options.answerToEraseSelect->status == 0x29 &&
                                        s.options.loaderBaud == 115200;
                               }},
                      Accepted{"PacketFaultDefaultsToNak",
                               {"--packet-fault", "7"},
                               [](const SimulatorSettings& s) {
                                 return s.options.faultPacket == 7 &&
                                        s.options.answerToFaultPacket.status == 0x15;
                               }},
                      Accepted{"SilentAnswer",
                               {"--status-erase", "2:silent"},
                               [](const SimulatorSettings& s) {
                                 return s.options.faultBlock == 2 &&
                                        s.options.answerToFaultBlock.silent;
                               }},
                      Accepted{"NoiseWithAndWithoutCount",
                               {"--noise", "enq:2:5", "--noise", "packet:3"},
                               [](const SimulatorSettings& s) {
                                 return s.options.noise.size() == 2 &&
                                        s.options.noise[0].count == 5 &&
                                        s.options.noise[0].at == FaultPoint{FaultEvent::Enq, 2} &&
                                        s.options.noise[1].count == 8 &&
                                        s.options.noise[1].at == FaultPoint{FaultEvent::Packet, 3};
                               }},
                      Accepted{
                          "ReplyVariantAndEscapes",
                          {"--reply", "A\\x42\\r\\n"},
                          [](const SimulatorSettings& s) { return s.options.reply == "AB\r\n"; }},
                      Accepted{"NoExpect",
                               {"--no-expect", "--quiet", "--strict", "--fast"},
                               [](const SimulatorSettings& s) {
                                 return !s.expectDefault && !s.options.expectEmbeddedPayload &&
                                        s.quiet && s.strict && s.options.fast;
                               }},
                      Accepted{"Lists",
                               {"--reply-pieces", "3,4", "--reply-gaps", "10"},
                               [](const SimulatorSettings& s) {
                                 return s.options.replyPieces == std::vector<std::size_t>{3, 4} &&
                                        s.options.replyGapsMs == std::vector<int>{10};
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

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
  EXPECT_EQ(parsed.error, GetParam().error);
}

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
        Refused{"UnreadableFile",
                {"--expect", "/nonexistent/payload.bin"},
                1,
                "cannot read /nonexistent/payload.bin"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorCommandLine, HelpAndVersionWinWhereverTheyStand) {
  EXPECT_EQ(parseSimulatorCommandLine({"--fast", "--help"}).action, SimulatorAction::ShowHelp);
  EXPECT_EQ(parseSimulatorCommandLine({"-h"}).action, SimulatorAction::ShowHelp);
  EXPECT_EQ(parseSimulatorCommandLine({"--com", "3", "--version"}).action,
            SimulatorAction::ShowVersion);
}

}  // namespace
}  // namespace r7k::sim
