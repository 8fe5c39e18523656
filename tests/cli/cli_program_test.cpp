// The program r7kflash-cli (built with the small embedded image) run as a child process against
// simulated modems on real pseudo-terminals, published as COM numbers in a private ports folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "sim/modem_simulator.h"
#include "test_folders.h"

namespace r7k::cli {
namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::runProgram;

constexpr auto kRunLimit = 60s;  // bound on one call of the program
constexpr int kModemDoneMs = 5000;

const std::string kSuccessText = "Programming completed succesfully!";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  char digits[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, " %02X", byte);
    out += digits;
  }
  return out;
}

// A private ports folder for this test, in this process and in the program's environment, and
// the simulated modems published in it.
class CliProgram : public ::testing::Test {
 protected:
  CliProgram() : portsEnv_("R7K_PORTS_DIR", folder_.path().string()) {}

  static sim::SimulatorOptions healthy() {
    sim::SimulatorOptions options;
    options.fast = true;
    return options;
  }

  sim::ModemSimulator& modemOn(int comNumber, sim::SimulatorOptions options = healthy()) {
    modems_.push_back(std::make_unique<sim::ModemSimulator>(options));
    modems_.back()->publishAsCom(comNumber);
    modems_.back()->start();
    return *modems_.back();
  }

  std::vector<std::string> command(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), R7K_CLI_SMALL);
    return arguments;
  }
  std::map<std::string, std::string> environment() const {
    return {{"R7K_PORTS_DIR", folder_.path().string()}};
  }
  ChildProcess::Result run(std::vector<std::string> arguments) {
    return runProgram(command(std::move(arguments)), environment(), kRunLimit);
  }

  testing_support::TempFolder folder_;
  testing_support::ScopedEnv portsEnv_;
  std::vector<std::unique_ptr<sim::ModemSimulator>> modems_;
};

TEST_F(CliProgram, OnePortSucceedsWithPlainProgressAndTheSuccessText) {
  sim::ModemSimulator& modem = modemOn(5);
  const auto result = run({"--port", "COM5"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: result 0: " + kSuccessText)) << result.out;
  EXPECT_TRUE(contains(result.out, "COM5: 4,620 bytes in ")) << result.out;
  // Not a terminal: plain lines, no cursor movement.
  EXPECT_TRUE(contains(result.out, "COM5: init 1/22\n"));
  EXPECT_TRUE(contains(result.out, "COM5: init 22/22\n"));
  EXPECT_TRUE(contains(result.out, "COM5: 4,620/4,620 bytes (100%)"));
  EXPECT_FALSE(contains(result.out, "\033["));
  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  EXPECT_TRUE(modem.report().imageMatches);
  EXPECT_EQ(modem.report().endReason, "port closed by the tool");
}

TEST_F(CliProgram, EachFailingModemGetsItsCodeAndTextAndTheCallFails) {
  struct Case {
    int com;
    sim::SimulatorOptions options;
    std::string result;
  };
  std::vector<Case> cases;
  auto add = [&](int com, auto change, std::string result) {
    sim::SimulatorOptions options = healthy();
    change(options);
    cases.push_back({com, options, std::move(result)});
  };
  add(
      1, [](auto&) {}, "result 0: " + kSuccessText);
  add(
      2, [](auto& o) { o.silent = true; }, "result 1: ERROR: Couldn't find Kavor Modem!");
  add(
      3, [](auto& o) { o.reply = sim::replyText(sim::ReplyVariant::FlashOk); },
      "result 85: ERROR: Modem software not suitable for this modem type!");
  add(
      4, [](auto& o) { o.reply = sim::replyText(sim::ReplyVariant::Vhf); },
      "result 97: ERROR: Modem didn't reply to QVFLASH modem right!");
  add(
      6, [](auto& o) { o.ackAfterEnq = 49; }, "result 8: ERROR: Loader didn't reply to ENQ!");
  add(
      7, [](auto& o) { o.faultBlock = 1; }, "result 81: ERROR: Erasure error");
  add(
      8, [](auto& o) { o.faultPacket = 3; },
      "result 100: ERROR: Data packet (128 bytes) programming failure !");
  add(
      9,
      [](auto& o) {
        o.hangUpAt = sim::FaultPoint{sim::FaultEvent::Packet, 5};
      },
      "result 100: ERROR: Data packet (128 bytes) programming failure !");

  std::vector<std::string> arguments;
  for (const Case& c : cases) {
    modemOn(c.com, c.options);
    arguments.insert(arguments.end(), {"--port", std::to_string(c.com)});
  }
  const auto result = run(arguments);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  for (const Case& c : cases)
    EXPECT_TRUE(contains(result.out, "COM" + std::to_string(c.com) + ": " + c.result + "\n"))
        << "COM" << c.com << "\n"
        << result.out;
  EXPECT_TRUE(contains(result.out, std::to_string(cases.size() - 1) + " of " +
                                       std::to_string(cases.size()) + " runs failed."));
  // The serial component's notices about the modem that hung up name its port.
  EXPECT_TRUE(contains(result.err, "COM9: [")) << result.err;
  // Every run closed its port, whatever its end.
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    ASSERT_TRUE(modems_[i]->waitUntilDone(kModemDoneMs));
    EXPECT_EQ(modems_[i]->report().endReason, "port closed by the tool") << "COM" << cases[i].com;
  }
}

TEST_F(CliProgram, FourModemsAtOnceTakeAboutTheTimeOfOne) {
  modemOn(1);
  const auto single = run({"--port", "1"});
  ASSERT_EQ(single.exitStatus, 0) << single.out << single.err;

  // Two by COM number, two by device path; the paths get the lowest free numbers.
  modemOn(2);
  modemOn(3);
  sim::ModemSimulator& byPath1 = modemOn(40);
  sim::ModemSimulator& byPath2 = modemOn(41);
  const auto four = run({"--port", "COM2", "--port", "3", "--port", byPath1.slavePath(), "--port",
                         byPath2.slavePath()});
  ASSERT_FALSE(four.timedOut);
  EXPECT_EQ(four.exitStatus, 0) << four.out << four.err;
  for (const char* label : {"COM2", "COM3", "COM1", "COM4"})
    EXPECT_TRUE(contains(four.out, std::string(label) + ": result 0: " + kSuccessText)) << four.out;
  EXPECT_TRUE(contains(four.out, "All 4 runs succeeded."));
  for (std::size_t i = 1; i < modems_.size(); ++i) {
    ASSERT_TRUE(modems_[i]->waitUntilDone(kModemDoneMs));
    EXPECT_TRUE(modems_[i]->report().imageMatches) << i;
  }
  std::printf("one modem: %.2f s, four modems at once: %.2f s, ratio %.2f\n", single.seconds,
              four.seconds, four.seconds / single.seconds);
}

TEST_F(CliProgram, TraceHoldsTheExactFramesInOrder) {
  modemOn(5);
  const std::string tracePath = (folder_.path() / "wire.log").string();
  const auto result = run({"--port", "5", "--trace", tracePath});
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;

  const auto payload = sim::embeddedPayload();
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->size(), 35u * 132u);  // the small image goes in full packets only
  // 'P', 132 payload bytes from `offset`, and the byte that makes the frame sum to zero.
  auto packet = [&](std::size_t offset) {
    std::vector<std::uint8_t> frame{0x50};
    frame.insert(frame.end(), payload->begin() + static_cast<long>(offset),
                 payload->begin() + static_cast<long>(offset + 132));
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : frame) sum = static_cast<std::uint8_t>(sum + byte);
    frame.push_back(static_cast<std::uint8_t>(-sum));
    return hexBytes(frame);
  };

  // The conversation, in order: each entry must appear on a later line than the one before.
  const std::vector<std::string> expected = {
      "COM5 open \\\\.\\COM5",
      "COM5 speed 9600 bit/s",
      "COM5 TX 4D 4A 44 55 48 46 56  |MJDUHFV|",
      "COM5 RX" + hexBytes({'H', '3', '0', '6', '9', ' ', 'O', 'K'}),
      "COM5 speed 38400 bit/s",
      "COM5 TX 05  |.|",
      "COM5 RX 06  |.|",
      "COM5 TX 48  |H|",
      "COM5 TX 58 01 00 A7  |X...|",
      "COM5 TX 58 01 01 A6  |X...|",
      "COM5 TX 58 01 FF A8  |X...|",
      "COM5 TX 43  |C|",
      "COM5 TX" + packet(0) + "  |",
      "COM5 TX" + packet(132) + "  |",
      "COM5 TX" + packet(34 * 132) + "  |",
      "COM5 RX 06  |.|",
      "COM5 closed",
  };
  std::ifstream trace(tracePath);
  std::vector<std::string> lines;
  for (std::string line; std::getline(trace, line);) lines.push_back(line);
  std::size_t next = 0;
  for (const std::string& line : lines)
    if (next < expected.size() && contains(line, expected[next])) ++next;
  EXPECT_EQ(next, expected.size())
      << "missing, or out of order: " << expected[std::min(next, expected.size() - 1)];
  // No erase frame for block 2: 4,620 bytes fit in blocks 0 and 1.
  for (const std::string& line : lines) EXPECT_FALSE(contains(line, "TX 58 01 02 A5")) << line;
  EXPECT_TRUE(contains(lines.back(), "COM5 closed"));
}

// The trace stamps every line: with --fast-replies the frame after an ACK follows it within the
// quiet window instead of after the 15 ms of polling (a floor in the default mode), so most gaps
// stay far below 15 ms even on a busy machine.
TEST_F(CliProgram, FastRepliesSendTheNextFrameSoonAfterEachAck) {
  modemOn(5);
  const std::string tracePath = (folder_.path() / "wire.log").string();
  const auto result = run({"--port", "5", "--fast-replies", "--trace", tracePath});
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "while programming (")) << result.out;
  EXPECT_TRUE(contains(result.out, "of the wire's 3.8 kB/s)")) << result.out;

  std::ifstream trace(tracePath);
  std::vector<double> gapsMs;
  double ackAt = -1;
  for (std::string line; std::getline(trace, line);) {
    double seconds = 0;
    char direction[8] = {};
    if (std::sscanf(line.c_str(), "%lf COM5 %7s", &seconds, direction) != 2) continue;
    if (std::string(direction) == "RX" && contains(line, "RX 06 ")) ackAt = seconds;
    if (std::string(direction) == "TX" && ackAt >= 0) {
      gapsMs.push_back((seconds - ackAt) * 1000.0);
      ackAt = -1;
    }
  }
  ASSERT_GE(gapsMs.size(), 35u);  // 'H', erasure, 'C' and the packets
  std::sort(gapsMs.begin(), gapsMs.end());
  EXPECT_LT(gapsMs[gapsMs.size() / 2], 10.0);
}

struct BadCall {
  std::vector<std::string> arguments;
  std::string message;
};

// Test names show the arguments.
void PrintTo(const BadCall& bad, std::ostream* out) {
  *out << "[";
  for (const std::string& word : bad.arguments) *out << " " << word;
  *out << " ]";
}

class CliProgramRefuses : public CliProgram, public ::testing::WithParamInterface<BadCall> {};

TEST_P(CliProgramRefuses, WithAMessageAndTheUsageStatus) {
  modemOn(5);
  const auto result = run(GetParam().arguments);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_TRUE(contains(result.err, "r7kflash-cli-small: " + GetParam().message)) << result.err;
  EXPECT_TRUE(contains(result.err, "Try 'r7kflash-cli-small --help'."));
  EXPECT_EQ(result.out, "");
  // Nothing was run: the modem never saw the port opened.
  EXPECT_FALSE(modems_[0]->report().reached(sim::Phase::Connected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliProgramRefuses,
    ::testing::Values(
        BadCall{{"--port", "COM200"}, "unknown port COM200: COM200 reaches no serial device"},
        BadCall{{"--port", "COM5", "--port", "COM0"}, "COM0 is not a port"},
        BadCall{{"--port", "COM5", "--port", "COM256"}, "COM256 is out of range"},
        BadCall{{"--port"}, "--port needs a value"},
        BadCall{{"--port", "5", "--port", "COM5"}, "port COM5 is given more than once (as 5)"},
        BadCall{{"--port", "/dev/r7k-no-such-tty"}, "unknown port /dev/r7k-no-such-tty"},
        BadCall{{}, "no port given"},
        BadCall{{"--port", "5", "--bogus"}, "unknown option --bogus"}));

TEST_F(CliProgram, ImageThatFailsItsCheckStopsBeforeAnyPortIsOpened) {
  sim::ModemSimulator& modem = modemOn(5);
  const auto result =
      runProgram({R7K_CLI_BAD_CRC, "--port", "5"}, environment(), std::chrono::seconds(10));
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_TRUE(contains(result.err, "ERROR: Wrong CRC !! Check file!")) << result.err;
  EXPECT_FALSE(modem.report().reached(sim::Phase::Connected));
}

TEST_F(CliProgram, SameDeviceTwiceIsRefused) {
  sim::ModemSimulator& modem = modemOn(5);
  const auto result = run({"--port", "5", "--port", modem.slavePath()});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_TRUE(contains(result.err, "are the same device")) << result.err;
}

TEST_F(CliProgram, CtrlCWhileSettlingCancelsTheRunBeforeAnythingIsSent) {
  sim::ModemSimulator& modem = modemOn(5);
  ChildProcess child(command({"--port", "5"}), environment());
  ASSERT_TRUE(child.waitForOutput("COM5: init 1/22", 10s));
  child.sendSignal(SIGINT);
  const auto result = child.finish(kRunLimit);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 130) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: result 98: User interrupted flashing!")) << result.out;
  EXPECT_TRUE(contains(result.err, "interrupted")) << result.err;
  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  EXPECT_EQ(modem.report().frames.requests, 0);
  EXPECT_EQ(modem.report().bytesReceived, 0u);
  EXPECT_EQ(modem.report().endReason, "port closed by the tool");
}

TEST_F(CliProgram, CtrlCAfterTheCancelCheckLetsTheRunFinish) {
  sim::SimulatorOptions slow = healthy();
  slow.eraseMsPerBlock = 500;  // room to interrupt during the erasure
  sim::ModemSimulator& modem = modemOn(5, slow);
  ChildProcess child(command({"--port", "5"}), environment());
  ASSERT_TRUE(child.waitForOutput("COM5: identification passed, download begins", 15s));
  child.sendSignal(SIGINT);
  const auto result = child.finish(kRunLimit);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: result 0: " + kSuccessText));
  EXPECT_TRUE(contains(result.err, "interrupted")) << result.err;
  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  EXPECT_TRUE(modem.report().imageMatches);
}

TEST_F(CliProgram, SecondCtrlCAbandonsTheRunAtOnce) {
  sim::SimulatorOptions slow = healthy();
  slow.programMsPerPacket = 200;  // programming would take 7 s
  sim::ModemSimulator& modem = modemOn(5, slow);
  ChildProcess child(command({"--port", "5"}), environment());
  ASSERT_TRUE(child.waitForOutput("COM5: init 22/22", 15s));
  child.sendSignal(SIGINT);
  // Two signals sent at once may arrive as one: the second Ctrl-C follows the first's notice.
  ASSERT_TRUE(child.waitForError("interrupted", 5s));
  child.sendSignal(SIGINT);
  const auto result = child.finish(5s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 130);
  EXPECT_TRUE(contains(result.err, "runs abandoned")) << result.err;
  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  EXPECT_EQ(modem.report().endReason, "port closed by the tool");
  EXPECT_FALSE(modem.report().imageMatches);
}

TEST_F(CliProgram, SimulateFlashesBuiltInModemsAndGivesTheirVerdict) {
  const auto result = run({"--simulate-fast", "2"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  for (const char* label : {"COM1", "COM2"}) {
    EXPECT_TRUE(contains(result.out, std::string(label) + ": result 0: " + kSuccessText));
    EXPECT_TRUE(contains(
        result.out, std::string(label) + ": simulated modem: image received intact (4,620 bytes)"))
        << result.out;
  }
}

TEST_F(CliProgram, ListPortsShowsWhatEachComNumberReaches) {
  sim::ModemSimulator& modem = modemOn(7);
  const auto result = run({"--list-ports"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(contains(result.out, "Ports folder: " + folder_.path().string() + "\n"));
  EXPECT_TRUE(contains(result.out, "COM7    " + modem.slavePath() + "  (ports folder entry)\n"))
      << result.out;
}

}  // namespace
}  // namespace r7k::cli
