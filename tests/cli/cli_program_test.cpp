// The program r7kflash-cli (built with the small embedded image) run as a child process against
// simulated modems on real pseudo-terminals, published as COM numbers in a private ports folder.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/testing/temp_ports_folder.h"
#include "records/json_line.h"
#include "records/run_record.h"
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
  CliProgram() { std::filesystem::create_directory(locks()); }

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
  // The program's lock files go to a private folder too: a run abandoned by the tests leaves
  // its lock behind, as a crashed program would. Its run log goes to a state folder of this test.
  std::filesystem::path locks() const { return folder_.path() / "locks"; }
  std::map<std::string, std::string> environment() const {
    return {{"R7K_PORTS_DIR", folder_.path().string()},
            {"R7K_LOCK_DIR", locks().string()},
            {"XDG_STATE_HOME", (folder_.path() / "state").string()}};
  }
  std::filesystem::path runLogPath() const { return folder_.path() / "state/r7kflash/runs.jsonl"; }
  ChildProcess::Result run(std::vector<std::string> arguments) {
    return runProgram(command(std::move(arguments)), environment(), kRunLimit);
  }

  platform::TempPortsFolder folder_;
  std::vector<std::unique_ptr<sim::ModemSimulator>> modems_;
};

TEST_F(CliProgram, OnePortSucceedsWithPlainProgressAndTheSuccessText) {
  sim::ModemSimulator& modem = modemOn(5);
  const auto result = run({"--port", "COM5"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: result 0: " + kSuccessText)) << result.out;
  EXPECT_TRUE(contains(result.out, "COM5: 4,620 bytes in ")) << result.out;
  // Not a terminal: plain lines with named stages, no cursor movement.
  EXPECT_TRUE(contains(result.out,
                       "r7kflash-cli-small 4.0.15.2 (R7K_UHF), firmware image "
                       "KavorCryptUHFNMS: 4,620 bytes, CRC 0x"))
      << result.out;
  EXPECT_TRUE(contains(result.out, " s] port open at 9600 bit/s, modem settling\n"));
  EXPECT_TRUE(contains(result.out, " s] programming\n"));
  EXPECT_TRUE(contains(result.out, " s] 4,620/4,620 bytes (100%)"));
  EXPECT_FALSE(contains(result.out, "\033["));
  // Answers that came at once say nothing about the adapter.
  EXPECT_FALSE(contains(result.out, "answers came")) << result.out;
  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  EXPECT_TRUE(modem.report().imageMatches);
  EXPECT_EQ(modem.report().endReason, "port closed by the tool");
}

// An adapter that passes the modem's bytes on only every 16 ms: both reply modes flash the image
// and the summary names the adapter's latency timer and its fix.
TEST_F(CliProgram, AnAdapterThatHoldsBytesBackIsNamedWithItsFix) {
  for (const bool fastReplies : {false, true}) {
    sim::SimulatorOptions options;
    options.fast = false;
    options.latencyTimerMs = 16;
    const int com = fastReplies ? 6 : 5;
    sim::ModemSimulator& modem = modemOn(com, options);
    std::vector<std::string> arguments = {"--port", std::to_string(com)};
    if (fastReplies) arguments.push_back("--fast-replies");
    const auto result = run(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
    const std::string label = "COM" + std::to_string(com) + ": ";
    EXPECT_TRUE(contains(result.out, label + "answers came a median ")) << result.out;
    EXPECT_TRUE(contains(result.out, "a USB adapter's latency timer holds received bytes back"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "/latency_timer'")) << result.out;
    ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
    EXPECT_TRUE(modem.report().imageMatches);
  }
  // The run records keep it, and the history shows it under each run.
  std::ifstream log(runLogPath());
  int told = 0;
  for (std::string line; std::getline(log, line);) {
    const auto record = records::parseRunRecord(line);
    ASSERT_TRUE(record) << line;
    EXPECT_GE(record->answerDelayMs, 4) << line;
    told += contains(record->lateAnswers, "latency timer") ? 1 : 0;
  }
  EXPECT_EQ(told, 2);
  const auto history = run({"--history"});
  EXPECT_TRUE(contains(history.out, "answers came a median ")) << history.out;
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
  EXPECT_TRUE(contains(result.out,
                       "7 of 8 runs failed: COM2 (1), COM3 (85), COM4 (97), COM6 (8), "
                       "COM7 (81), COM8 (100), COM9 (100).\n"))
      << result.out;
  // Each failure is followed by what the run saw and advice drawn from where it stopped; a NAK
  // and a hang-up share their code but not their diagnosis.
  const std::string diagnoses[] = {
      "COM2:   advice: no reply at 9600 bit/s",
      "COM4:   the modem reports VHF, this image is UHF\n",
      "COM4:   nothing was erased: the modem still runs its old firmware\n",
      "COM6:   the loader answered only ENQ ",  // 49, or 50 on a slow machine
      " with ACK, too late (after the 48 allowed)\n",
      "COM6:   advice: the modem replied at 9600 bit/s but its loader did not sync at 38400",
      "COM7:   erase block 1 got status byte 0x51\n",
      "COM7:   advice: the modem reported a status: modem hardware",
      "COM8:   data packet 4 got NAK (0x15); 396 bytes were acknowledged before it\n",
      "COM8:   erasure had begun (up to block 1)",
      "COM8:   advice: the modem refused a data packet (NAK)",
      "COM9:   data packet 6 got no answer",
      "COM9:   the device failed: ",
      "COM9:   advice: the device hung up",
  };
  for (const std::string& line : diagnoses)
    EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
  EXPECT_FALSE(contains(result.out, "COM8:   advice: the device hung up")) << result.out;
  EXPECT_FALSE(contains(result.out, "COM9:   advice: the modem refused")) << result.out;
  // A modem that hung up is told apart from one that refused a packet, though both end in 100,
  // and the hang-up is said once: by the diagnosis, not again by the port's trouble.
  EXPECT_FALSE(contains(result.out, "the device disappeared")) << result.out;
  // The serial component's notices about the modem that hung up name its port.
  EXPECT_TRUE(contains(result.err, "COM9: [")) << result.err;
  // Every run closed its port, whatever its end.
  for (std::size_t i = 0; i + 1 < cases.size(); ++i) {
    ASSERT_TRUE(modems_[i]->waitUntilDone(kModemDoneMs));
    EXPECT_EQ(modems_[i]->report().endReason, "port closed by the tool") << "COM" << cases[i].com;
  }
}

// Four modems at once: every run programs while the others do, so the order of the lines proves
// they run side by side whatever the machine's speed (one after another, a result would come
// before the next port began programming).
TEST_F(CliProgram, FourModemsAtOnceRunSideBySide) {
  // Two by COM number, two by device path; the paths get the lowest free numbers.
  modemOn(2);
  modemOn(3);
  sim::ModemSimulator& byPath1 = modemOn(40);
  sim::ModemSimulator& byPath2 = modemOn(41);
  const auto four = run({"--port", "COM2", "--port", "3", "--port", byPath1.slavePath(), "--port",
                         byPath2.slavePath()});
  ASSERT_FALSE(four.timedOut);
  EXPECT_EQ(four.exitStatus, 0) << four.out << four.err << "\nthe modems saw:\n"
                                << sim::toText(modems_[0]->report()) << "\n"
                                << sim::toText(modems_[1]->report()) << "\n"
                                << sim::toText(byPath1.report()) << "\n"
                                << sim::toText(byPath2.report());
  // Ports given as device paths are named by their paths, not by the private COM numbers.
  const std::vector<std::string> labels = {"COM2", "COM3", byPath1.slavePath(),
                                           byPath2.slavePath()};
  std::vector<std::string> lines;
  std::istringstream text(four.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  // The number of the first line of `label` that ends with `end`.
  const auto lineOf = [&](const std::string& label, const std::string& end) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].starts_with(label + ": ") && lines[i].ends_with(end)) return i;
    return lines.size();
  };
  std::size_t lastProgramming = 0;
  std::size_t firstResult = lines.size();
  for (const std::string& label : labels) {
    EXPECT_TRUE(contains(four.out, label + ": result 0: " + kSuccessText)) << four.out;
    const std::size_t programming = lineOf(label, "] programming");
    ASSERT_LT(programming, lines.size()) << label << "\n" << four.out;
    lastProgramming = std::max(lastProgramming, programming);
    firstResult = std::min(firstResult, lineOf(label, kSuccessText));
  }
  EXPECT_LT(lastProgramming, firstResult) << four.out;
  EXPECT_FALSE(contains(four.out, "COM1: ")) << four.out;
  EXPECT_FALSE(contains(four.out, "COM4: ")) << four.out;
  EXPECT_TRUE(contains(four.out, "All 4 runs succeeded."));
  for (std::size_t i = 0; i < modems_.size(); ++i) {
    ASSERT_TRUE(modems_[i]->waitUntilDone(kModemDoneMs));
    EXPECT_TRUE(modems_[i]->report().imageMatches) << i;
  }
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
      "COM5 open \\\\.\\COM5 (" + modems_[0]->slavePath() + ")",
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
  // The port's closing, then the run's result.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(contains(lines[lines.size() - 2], "COM5 closed"));
  EXPECT_TRUE(contains(lines.back(), "COM5 result 0: " + kSuccessText)) << lines.back();
}

// The gaps in ms between each ACK of a loader frame from 'H' on and the frame sent after it, in
// a trace, sorted. (The ACKs that the sync still owes are read past at once in either mode.)
std::vector<double> gapsAfterAcks(const std::string& tracePath, const std::string& label) {
  std::ifstream trace(tracePath);
  std::vector<double> gapsMs;
  double ackAt = -1;
  bool framesBegun = false;
  for (std::string line; std::getline(trace, line);) {
    double seconds = 0;
    char direction[8] = {};
    if (std::sscanf(line.c_str(), ("%lf " + label + " %7s").c_str(), &seconds, direction) != 2)
      continue;
    if (contains(line, "TX 48 ")) framesBegun = true;
    if (!framesBegun) continue;
    if (std::string(direction) == "RX" && contains(line, "RX 06 ")) ackAt = seconds;
    if (std::string(direction) == "TX" && ackAt >= 0) {
      gapsMs.push_back((seconds - ackAt) * 1000.0);
      ackAt = -1;
    }
  }
  std::sort(gapsMs.begin(), gapsMs.end());
  return gapsMs;
}

// The trace stamps every line: with --fast-replies the frame after an ACK follows it within the
// quiet window, where the default mode first polls for 15 ms (a floor: a busy machine only makes
// it longer). Both runs share the machine's load, so the default run's shortest gap is the
// measure: the fast run's usual gap stays below it.
TEST_F(CliProgram, FastRepliesSendTheNextFrameSoonAfterEachAck) {
  modemOn(5);
  const std::string defaultTrace = (folder_.path() / "default.log").string();
  const auto conformant = run({"--port", "5", "--trace", defaultTrace});
  ASSERT_EQ(conformant.exitStatus, 0) << conformant.out << conformant.err;
  modemOn(6);
  const std::string fastTrace = (folder_.path() / "fast.log").string();
  const auto fast = run({"--port", "6", "--fast-replies", "--trace", fastTrace});
  ASSERT_EQ(fast.exitStatus, 0) << fast.out << fast.err;
  EXPECT_TRUE(contains(fast.out, "while programming (")) << fast.out;
  EXPECT_TRUE(contains(fast.out, "of the wire's 3.8 kB/s)")) << fast.out;

  const std::vector<double> polled = gapsAfterAcks(defaultTrace, "COM5");
  const std::vector<double> quick = gapsAfterAcks(fastTrace, "COM6");
  ASSERT_GE(polled.size(), 35u);  // 'H', erasure, 'C' and the packets
  ASSERT_EQ(quick.size(), polled.size());
  EXPECT_GE(polled.front(), 15.0);
  EXPECT_LT(quick[quick.size() / 2], polled.front());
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
  ASSERT_TRUE(child.waitForOutput(" s] port open", 10s));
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
  ASSERT_TRUE(child.waitForOutput("identification passed, download begins", 15s));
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
  ASSERT_TRUE(child.waitForOutput(" s] programming\n", 15s));
  child.sendSignal(SIGINT);
  // Two signals sent at once may arrive as one: the second Ctrl-C follows the first's notice.
  ASSERT_TRUE(child.waitForError("interrupted", 5s));
  child.sendSignal(SIGINT);
  const auto result = child.finish(5s);
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 130);
  EXPECT_TRUE(contains(result.err, "runs abandoned")) << result.err;
  // The run log still gets the run's line, marked abandoned.
  std::ifstream log(runLogPath());
  std::optional<records::RunRecord> abandoned;
  for (std::string line; std::getline(log, line);)
    if (auto record = records::parseRunRecord(line); record && record->abandoned)
      abandoned = record;
  ASSERT_TRUE(abandoned) << "no abandoned run in the run log";
  EXPECT_EQ(abandoned->port, "COM5");
  EXPECT_EQ(abandoned->phase, "programming");
  EXPECT_TRUE(abandoned->eraseBegan);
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
  // A wire at full speed has no rate to measure the run against.
  EXPECT_FALSE(contains(result.out, "of the wire's")) << result.out;
  EXPECT_TRUE(contains(result.out, "while programming (a simulated wire at full speed"))
      << result.out;
}

// A program that holds `device` open as terminal programs do without a lock (a plain open, no
// exclusive mode) until the test ends.
std::unique_ptr<ChildProcess> holdOpen(const std::string& device) {
  auto holder = std::make_unique<ChildProcess>(std::vector<std::string>{
      "/bin/sh", "-c", "exec 3<>\"$0\"; echo held; exec sleep 60", device});
  EXPECT_TRUE(holder->waitForOutput("held", 10s));
  // "held" comes from the shell just before it becomes sleep: wait until it has, so that the
  // holder has the name the tests expect.
  const auto comm = "/proc/" + std::to_string(holder->pid()) + "/comm";
  std::string name;
  for (const auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(5ms)) {
    std::ifstream(comm) >> name;
    if (name == "sleep") break;
  }
  EXPECT_EQ(name, "sleep");
  return holder;
}

std::string heldBy(const ChildProcess& holder) {
  return "in use by sleep (pid " + std::to_string(holder.pid()) + ")";
}

TEST_F(CliProgram, PortHeldOpenByAnotherProgramIsRefusedBeforeAByteNamingIt) {
  sim::ModemSimulator& modem = modemOn(5);
  const auto holder = holdOpen(modem.slavePath());
  const auto result = run({"--port", "5"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: result 48: ERROR: Couldn't open com port!\n"));
  EXPECT_TRUE(contains(result.out, "COM5: " + modem.slavePath() + " is " + heldBy(*holder) + "\n"))
      << result.out;
  EXPECT_TRUE(contains(result.err, "Port COM5 doesn't exist or is already in use")) << result.err;
  // The holder's open is all the modem saw: not a byte from the tool.
  EXPECT_EQ(modem.report().bytesReceived, 0u);
  EXPECT_EQ(modem.report().frames.requests, 0);
}

TEST_F(CliProgram, LockFileOfALiveProcessRefusesAndAStaleOneIsTakenOver) {
  auto lockOf = [&](const sim::ModemSimulator& modem) {
    return locks() / ("LCK.." + std::filesystem::path(modem.slavePath()).filename().string());
  };
  auto writeLock = [](const std::filesystem::path& path, pid_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    std::ofstream(path) << text;
    return std::string(text);
  };
  sim::ModemSimulator& locked = modemOn(5);
  sim::ModemSimulator& stale = modemOn(6);
  ChildProcess alive({"/bin/sleep", "60"});
  const std::string liveLock = writeLock(lockOf(locked), alive.pid());
  pid_t ended = 0;  // a process that has ended: its lock is stale
  {
    ChildProcess gone({"/bin/true"});
    ended = gone.pid();
    gone.finish(10s);
  }
  ASSERT_GT(ended, 0);
  writeLock(lockOf(stale), ended);

  const auto result = run({"--port", "5", "--port", "6"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: result 48: ERROR: Couldn't open com port!\n"));
  EXPECT_TRUE(contains(result.out, "COM5: " + locked.slavePath() + " is " + heldBy(alive) + "\n"))
      << result.out;
  EXPECT_TRUE(contains(result.out, "COM6: result 0: " + kSuccessText)) << result.out;
  EXPECT_FALSE(locked.report().reached(sim::Phase::Connected));
  // The live lock is left as it was; the stale one was taken and removed with the port's close.
  std::ifstream kept(lockOf(locked));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), liveLock);
  EXPECT_FALSE(std::filesystem::exists(lockOf(stale)));
}

TEST_F(CliProgram, PermissionDeniedNamesTheDevicesGroup) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to make a device another user may not open";
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group";
  sim::ModemSimulator& modem = modemOn(5);
  // The device as a serial adapter's node is: root:dialout, mode 0660; the program runs as nobody.
  ASSERT_EQ(::chown(modem.slavePath().c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(modem.slavePath().c_str(), 0660), 0);
  auto asNobody = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                         "--clear-groups", R7K_CLI_SMALL});
    return runProgram(arguments, environment(), kRunLimit);
  };
  const std::string advice = "permission denied on " + modem.slavePath() +
                             ": members of the group dialout may open it; join it with 'sudo "
                             "usermod -aG dialout $USER', then log in again\n";
  const auto listed = asNobody({"--list-ports", "--port", modem.slavePath()});
  EXPECT_TRUE(contains(listed.out, "        not in use; you may not open it\n        " + advice))
      << listed.out << listed.err;

  const auto result = asNobody({"--port", modem.slavePath()});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  // A port given as a path is named by its path.
  const std::string label = modem.slavePath() + ": ";
  EXPECT_TRUE(contains(result.out, label + "result 48: ERROR: Couldn't open com port!\n"))
      << result.out;
  EXPECT_TRUE(contains(result.out, label + advice)) << result.out;
  // The advice says what the refusal asks for, not the words for a missing or held device.
  EXPECT_TRUE(contains(result.out, label + "  advice: this user may not open the device: join the "
                                           "group dialout, log in again and run again\n"))
      << result.out;
  EXPECT_FALSE(contains(result.out, "check that the device is there")) << result.out;
  // A listing shows none of the serial component's boxes.
  EXPECT_FALSE(contains(listed.out + listed.err, "[Error opening port]"))
      << listed.out << listed.err;

  // A device of another group: the hint names that group.
  const group* tty = ::getgrnam("tty");
  ASSERT_NE(tty, nullptr);
  ASSERT_EQ(::chown(modem.slavePath().c_str(), 0, tty->gr_gid), 0);
  const auto ttyListed = asNobody({"--list-ports", "--port", modem.slavePath()});
  EXPECT_TRUE(contains(ttyListed.out, "        permission denied on " + modem.slavePath() +
                                          ": members of the group tty may open it; join it with "
                                          "'sudo usermod -aG tty $USER', then log in again\n"))
      << ttyListed.out << ttyListed.err;
}

TEST_F(CliProgram, ListPortsTellsWhoHoldsAPortAndFlagsALinkThatPointsNowhere) {
  sim::ModemSimulator& modem = modemOn(7);
  const auto holder = holdOpen(modem.slavePath());
  std::filesystem::create_symlink("/dev/r7k-unplugged", folder_.path() / "COM9");

  const auto text = run({"--list-ports"});
  EXPECT_EQ(text.exitStatus, 0);
  EXPECT_TRUE(contains(text.out, "COM7    " + modem.slavePath() + "  (ports folder entry)\n" +
                                     "        " + heldBy(*holder) + "; you may open it\n"))
      << text.out;
  EXPECT_TRUE(contains(text.out,
                       "COM9    /dev/r7k-unplugged  (ports folder entry)\n"
                       "        the link points nowhere: /dev/r7k-unplugged does not exist\n"))
      << text.out;

  // Only the ports given, as JSON that a JSON reader takes.
  const auto json = run({"--list-ports", "--port", "7", "--port", "COM12", "--json"});
  EXPECT_EQ(json.exitStatus, 0);
  EXPECT_FALSE(contains(json.out, "COM9")) << json.out;
  const auto list = records::parseJsonLine(json.out);
  ASSERT_TRUE(list) << json.out;
  const records::Json& ports = (*list)["ports"];
  ASSERT_EQ(ports.size(), 2u) << json.out;
  EXPECT_EQ(ports[0]["label"], "COM7");
  EXPECT_EQ(ports[0]["device"], modem.slavePath());
  EXPECT_EQ(ports[0]["inUse"], true);
  EXPECT_EQ(ports[0]["holders"],
            records::Json::parse(R"([{"pid": )" + std::to_string(holder->pid()) +
                                 R"(, "name": "sleep"}])"));
  EXPECT_EQ(ports[1]["label"], "COM12");
  EXPECT_EQ(ports[1]["comNumber"], 12);
  EXPECT_TRUE(ports[1]["device"].is_null());
}

TEST_F(CliProgram, ListPortsShowsWhatEachComNumberReaches) {
  sim::ModemSimulator& modem = modemOn(7);
  const auto result = run({"--list-ports"});
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(contains(result.out, "Ports folder: " + folder_.path().string() + "\n"));
  EXPECT_TRUE(contains(result.out, "COM7    " + modem.slavePath() + "  (ports folder entry)\n"))
      << result.out;
}

// Each line's object with its members as text: strings as their bytes, other values as JSON
// writes them, arrays of strings joined by line ends.
std::vector<std::map<std::string, std::string>> jsonLines(const std::string& text) {
  std::vector<std::map<std::string, std::string>> objects;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto object = records::parseJsonLine(line);
    EXPECT_TRUE(object && object->is_object()) << "not a JSON object: " << line;
    if (!object || !object->is_object()) continue;
    std::map<std::string, std::string> members;
    for (const auto& [key, value] : object->items()) {
      std::string& member = members[key];
      if (value.is_string()) {
        member = records::bytesOf(value.get<std::string>());
      } else if (value.is_array()) {
        for (const auto& item : value)
          member += (member.empty() ? "" : "\n") + records::bytesOf(item.get<std::string>());
      } else {
        member = value.dump();
      }
    }
    objects.push_back(std::move(members));
  }
  return objects;
}

TEST_F(CliProgram, RetriesRunAgainAModemSwitchedOnLateAndReportEveryTry) {
  sim::SimulatorOptions late = healthy();
  late.requestsIgnored = 2;  // answers only the third request
  late.runs = 3;
  sim::ModemSimulator& modem = modemOn(5, late);
  const auto result = run({"--port", "5", "--retries", "2"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  for (const char* line :
       {"COM5: try 1 of 3 failed (identifying): result 1: ",
        "COM5: try 2 of 3 failed (identifying): result 1: ", "COM5: [0.00 s] try 2 started\n",
        "COM5: [0.00 s] try 3 started\n", "COM5: result 0: ", "COM5: after 3 tries\n"})
    EXPECT_TRUE(contains(result.out, line)) << line << "\n" << result.out;
  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  const auto runs = modem.finishedRuns();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs.back().imageMatches);

  // Every try is in the run log.
  std::ifstream log(runLogPath());
  std::stringstream text;
  text << log.rdbuf();
  const auto records = jsonLines(text.str());
  ASSERT_EQ(records.size(), 3u) << text.str();
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i].at("attempt"), std::to_string(i + 1));
    EXPECT_EQ(records[i].at("result"), i < 2 ? "1" : "0");
  }
}

// The run log's lines, read as JSON objects.
std::vector<std::map<std::string, std::string>> runLogRecords(const std::filesystem::path& path) {
  std::ifstream log(path);
  std::stringstream text;
  text << log.rdbuf();
  return jsonLines(text.str());
}

// A modem kept powered whose first run refused 'H': its loader still runs at 38400 bit/s. The
// second try syncs first, finds the loader and programs without identifying the modem again.
TEST_F(CliProgram, RetryAfterARefusedErasureSelectionResumesInTheLoader) {
  sim::SimulatorOptions options = healthy();
  options.runs = 2;
  options.keepLoaderBetweenRuns = true;
  options.answerToEraseSelect = sim::LoaderAnswer{false, 0x80};
  options.faultRuns = 1;
  sim::ModemSimulator& modem = modemOn(5, options);
  const auto result = run({"--port", "5", "--retries", "1"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: try 1 of 2 failed (selecting erasure): result -128: "))
      << result.out;
  EXPECT_TRUE(contains(result.out, "COM5:   the erasure selection 'H' got ")) << result.out;
  EXPECT_TRUE(contains(result.out, "COM5: result 0: " + kSuccessText)) << result.out;
  EXPECT_TRUE(contains(result.out, "COM5: after 2 tries\n")) << result.out;

  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  const auto runs = modem.finishedRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].frames.requests, 1);
  EXPECT_EQ(runs[0].frames.eraseSelect, 1);
  EXPECT_TRUE(runs[0].erasedBlocks.empty());
  // The second run: no flash-mode request reached the modem, and nothing on the line was amiss.
  EXPECT_TRUE(runs[1].startedInLoader);
  EXPECT_EQ(runs[1].frames.requests, 0) << sim::toText(runs[1]);
  EXPECT_EQ(runs[1].frames.garbledBytes, 0) << sim::toText(runs[1]);
  EXPECT_TRUE(runs[1].violations.empty()) << sim::toText(runs[1]);
  EXPECT_TRUE(runs[1].imageMatches) << sim::toText(runs[1]);

  const auto records = runLogRecords(runLogPath());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("attempt"), "1");
  EXPECT_EQ(records[0].at("phase"), "selecting erasure");
  EXPECT_EQ(records[0].count("resumed_in_loader"), 0u);
  EXPECT_EQ(records[1].at("attempt"), "2");
  EXPECT_EQ(records[1].at("result"), "0");
  EXPECT_EQ(records[1].at("phase"), "finished");
  EXPECT_EQ(records[1].at("resumed_in_loader"), "true");
}

// The lines after the line that holds `first` in `text`, up to the first that does not begin
// with `prefix`.
std::vector<std::string> linesAfter(const std::string& text, const std::string& first,
                                    const std::string& prefix) {
  std::vector<std::string> lines;
  const auto at = text.find(first);
  if (at == std::string::npos) return lines;
  const auto end = text.find('\n', at);
  if (end == std::string::npos) return lines;
  std::istringstream rest(text.substr(end + 1));
  for (std::string line; std::getline(rest, line) && line.rfind(prefix, 0) == 0;)
    lines.push_back(line);
  return lines;
}

// A kept loader that never answers an ENQ. The first try identifies the modem and fails to sync;
// the second syncs first, hears nothing and identifies the modem at 9600 bit/s, which the loader
// cannot hear. The summary names the first try's cause and diagnosis, not the last try's.
TEST_F(CliProgram, RetriesOfALoaderThatNeverSyncsNameTheFirstTrysCause) {
  sim::SimulatorOptions options = healthy();
  options.runs = 2;
  options.keepLoaderBetweenRuns = true;
  options.ackAfterEnq = 1000;  // more than a run ever sends
  sim::ModemSimulator& modem = modemOn(5, options);
  const auto result = run({"--port", "5", "--retries", "1"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  const std::string firstTry = "COM5: try 1 of 2 failed (syncing): result 8: ";
  const std::string summary = "COM5: after 2 tries; the first failed (syncing): result 8\n";
  EXPECT_TRUE(contains(result.out, firstTry)) << result.out;
  EXPECT_TRUE(contains(result.out, "COM5: result 1: ")) << result.out;
  EXPECT_TRUE(contains(result.out, summary)) << result.out;
  const auto firstDiagnosis = linesAfter(result.out, firstTry, "COM5:   ");
  ASSERT_FALSE(firstDiagnosis.empty()) << result.out;
  EXPECT_EQ(firstDiagnosis.front(), "COM5:   50 ENQ sent at the download speed, no ACK");
  EXPECT_EQ(linesAfter(result.out, summary, "COM5:   "), firstDiagnosis) << result.out;

  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  const auto runs = modem.finishedRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].frames.requests, 1);
  EXPECT_TRUE(runs[1].startedInLoader);
  EXPECT_EQ(runs[1].frames.requests, 0) << sim::toText(runs[1]);
  EXPECT_FALSE(runs[1].reached(sim::Phase::Synced));

  const auto records = runLogRecords(runLogPath());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].at("result"), "8");
  EXPECT_EQ(records[0].at("phase"), "syncing");
  EXPECT_EQ(records[1].at("result"), "1");
  EXPECT_EQ(records[1].at("phase"), "identifying");
  for (const auto& record : records) EXPECT_EQ(record.count("resumed_in_loader"), 0u);
}

// The modem was switched off and on between the tries: the second try's ENQs at 38400 bit/s meet
// the firmware, which cannot hear them, so the try goes back to 9600 bit/s and identifies it.
TEST_F(CliProgram, RetryIdentifiesAModemPowerCycledAfterANoSync) {
  sim::SimulatorOptions options = healthy();
  options.runs = 2;
  options.ackAfterEnq = 1000;
  options.faultRuns = 1;
  sim::ModemSimulator& modem = modemOn(5, options);
  const auto result = run({"--port", "5", "--retries", "1"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM5: try 1 of 2 failed (syncing): result 8: ")) << result.out;
  EXPECT_TRUE(contains(result.out, "COM5: result 0: " + kSuccessText)) << result.out;

  ASSERT_TRUE(modem.waitUntilDone(kModemDoneMs));
  const auto runs = modem.finishedRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_FALSE(runs[1].startedInLoader);
  EXPECT_EQ(runs[1].frames.requests, 1) << sim::toText(runs[1]);
  // The 50 unanswered ENQs reached the firmware before the request: garbled where the modem read
  // them while the line was at 38400 bit/s, unexpected bytes where it read them only after the
  // line was back at 9600.
  EXPECT_EQ(runs[1].frames.garbledBytes + runs[1].frames.unknownBytes, 50) << sim::toText(runs[1]);
  EXPECT_TRUE(runs[1].imageMatches) << sim::toText(runs[1]);

  const auto records = runLogRecords(runLogPath());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].at("result"), "0");
  EXPECT_EQ(records[1].count("resumed_in_loader"), 0u);
}

TEST_F(CliProgram, RetriesNeverFollowARunThatBeganErasing) {
  std::vector<sim::ModemSimulator*> modems;
  for (auto change : {+[](sim::SimulatorOptions& o) { o.faultBlock = 0; },
                      +[](sim::SimulatorOptions& o) { o.faultPacket = 2; },
                      +[](sim::SimulatorOptions& o) {
                        o.hangUpAt = sim::FaultPoint{sim::FaultEvent::EraseBlock, 1};
                      }}) {
    sim::SimulatorOptions options = healthy();
    options.runs = 3;
    change(options);
    modems.push_back(&modemOn(static_cast<int>(modems.size()) + 1, options));
  }
  const auto result = run({"--port", "1", "--port", "2", "--port", "3", "--retries", "2"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  EXPECT_FALSE(contains(result.out, "try 1 of 3 failed")) << result.out;
  EXPECT_TRUE(contains(result.out, "3 of 3 runs failed: COM1 (81), COM2 (100), COM3 (6).\n"))
      << result.out;
  for (sim::ModemSimulator* modem : modems) EXPECT_LE(modem->finishedRuns().size(), 1u);
  EXPECT_EQ(modems[0]->report().run, 1);
  EXPECT_EQ(modems[1]->report().run, 1);
}

TEST_F(CliProgram, JsonGivesOneObjectPerPortWithItsCode) {
  modemOn(1);
  sim::SimulatorOptions vhf = healthy();
  vhf.reply = sim::replyText(sim::ReplyVariant::Vhf);
  sim::ModemSimulator& wrongBand = modemOn(2, vhf);
  const auto result = run({"--port", "1", "--port", wrongBand.slavePath(), "--json"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
  // stdout holds the objects only; the lines for people went to stderr.
  const auto objects = jsonLines(result.out);
  ASSERT_EQ(objects.size(), 2u) << result.out;
  EXPECT_EQ(objects[0].at("port"), "COM1");
  EXPECT_EQ(objects[0].at("result"), "0");
  EXPECT_EQ(objects[0].at("text"), kSuccessText);
  EXPECT_EQ(objects[0].at("bytes_programmed"), "4620");
  EXPECT_EQ(objects[1].at("port"), wrongBand.slavePath());
  EXPECT_EQ(objects[1].at("result"), "97");
  EXPECT_EQ(objects[1].at("phase"), "identifying");
  EXPECT_EQ(objects[1].at("modem_reply"), sim::replyText(sim::ReplyVariant::Vhf));
  EXPECT_TRUE(contains(objects[1].at("diagnosis"), "the modem reports VHF, this image is UHF"));
  EXPECT_TRUE(contains(result.err, "COM1: result 0: " + kSuccessText)) << result.err;
}

TEST_F(CliProgram, RunLogHoldsEachRunAndHistoryShowsThem) {
  modemOn(1);
  sim::SimulatorOptions silent = healthy();
  silent.silent = true;
  modemOn(2, silent);
  ASSERT_EQ(run({"--port", "1"}).exitStatus, 0);
  ASSERT_EQ(run({"--port", "2"}).exitStatus, 1);

  std::ifstream log(runLogPath());
  std::stringstream text;
  text << log.rdbuf();
  const auto records = jsonLines(text.str());
  ASSERT_EQ(records.size(), 2u) << text.str();
  EXPECT_EQ(records[0].at("result"), "0");
  EXPECT_EQ(records[0].at("phase"), "finished");
  EXPECT_EQ(records[0].at("version"), "4.0.15.2");
  EXPECT_EQ(records[1].at("result"), "1");
  EXPECT_EQ(records[1].at("port"), "COM2");
  EXPECT_EQ(records[1].at("device"), modems_[1]->slavePath());
  // The request went out and nothing came back: the last bytes say so.
  EXPECT_EQ(records[1].at("last_bytes"), "TX 4D 4A 44 55 48 46 56");

  const auto history = run({"--history"});
  EXPECT_EQ(history.exitStatus, 0);
  EXPECT_TRUE(contains(history.out, "The last 2 run(s) in " + runLogPath().string()))
      << history.out;
  EXPECT_TRUE(contains(history.out, "COM1            1         0  finished")) << history.out;
  EXPECT_TRUE(contains(history.out, "COM2            1         1  identifying")) << history.out;
}

TEST_F(CliProgram, AnUnwritableRunLogNeverFailsARun) {
  modemOn(1);
  // The state folder's place is taken by a plain file: no folder can be made there, even by root.
  std::ofstream(folder_.path() / "state") << "not a folder";
  const auto result = run({"--port", "1"});
  ASSERT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "COM1: result 0: " + kSuccessText));
  EXPECT_TRUE(contains(result.err, "warning: the run log was not written")) << result.err;
}

}  // namespace
}  // namespace r7k::cli
