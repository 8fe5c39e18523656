// Whole runs of the engine against the modem simulator on a real pseudo-terminal, published as a
// COM number in a private ports folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "job/mass_flash_3069.h"
#include "platform/testing/recorders.h"
#include "platform/testing/temp_ports_folder.h"
#include "sim/modem_simulator.h"

namespace r7k {
namespace {

using platform::PBM_SETPOS;
using sim::Phase;
constexpr int kCom = 5;

class RunOnSimulator : public ::testing::Test {
 protected:
  RunOnSimulator() : boxScope_(boxes_.handler()) {
    options.fast = true;
    setPayload(4620);
    job_.portNumber = kCom;
    job_.identifyModem = 1;
    job_.requireModelId = 1;
    job_.cryptImage = 1;
    job_.band = 1;
    job_.initBarWindow = &initBar_;
    job_.progBarWindow = &progBar_;
    job_.dialogWindow = &dialog_;
  }
  ~RunOnSimulator() override { modem_.reset(); }

  void setPayload(std::uint32_t length) {
    payload_.resize(length);
    for (std::uint32_t i = 0; i < length; ++i)
      payload_[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    job_.payload = payload_.data();
    job_.payloadLength = length;
    options.expectedPayload = payload_;
  }

  // Starts the simulator with `options`, runs the engine and waits for the modem's account of the
  // run (unless the run is expected never to open the port).
  int run(bool opensThePort = true) {
    modem_ = std::make_unique<sim::ModemSimulator>(options);
    modem_->publishAsCom(kCom);
    modem_->start();
    const int code = job_.RunFlash();
    if (opensThePort) {
      EXPECT_TRUE(modem_->waitUntilDone(15000)) << "the tool must have closed the port";
    }
    report_ = modem_->report();
    return code;
  }

  std::vector<std::uintptr_t> initSteps() const { return initBar_.values(PBM_SETPOS); }
  std::uint32_t baudAt(Phase phase) const {
    for (const auto& entry : report_.phases)
      if (entry.phase == phase) return entry.baud;
    return 0;
  }

  sim::SimulatorOptions options;
  platform::TempPortsFolder ports_;
  platform::BoxRecorder boxes_;
  platform::ScopedMessageBoxHandler boxScope_;
  platform::MessageRecorder initBar_, progBar_, dialog_;
  CMassFlash_3069 job_;
  std::vector<std::uint8_t> payload_;
  std::unique_ptr<sim::ModemSimulator> modem_;
  sim::SimulatorReport report_;
};

TEST_F(RunOnSimulator, SuccessfulRunPostsEveryStepAndDeliversTheImageIntact) {
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(initSteps(), (std::vector<std::uintptr_t>{1, 2, 2, 3, 4, 5, 6, 21, 22}));
  const auto positions = progBar_.values(PBM_SETPOS);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), 4620u);
  EXPECT_EQ(dialog_.values(platform::WM_CANCEL_OFF).size(), 1u);
  EXPECT_TRUE(report_.imageMatches) << sim::toJson(report_);
  EXPECT_TRUE(report_.violations.empty()) << sim::toJson(report_);
  EXPECT_EQ(baudAt(Phase::Request), 9600u);
  EXPECT_EQ(baudAt(Phase::Synced), 38400u);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(RunOnSimulator, MissingPortGives48WithNothingPosted) {
  job_.portNumber = 200;  // no entry in the private folder, and no 200th serial device
  EXPECT_EQ(job_.RunFlash(), 48);
  EXPECT_TRUE(initBar_.posts().empty());
  EXPECT_TRUE(progBar_.posts().empty());
  EXPECT_TRUE(dialog_.posts().empty());
  const auto shown = boxes_.boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Port COM200 doesn't exist or is already in use");
  EXPECT_EQ(shown[0].caption, "Error opening port");
}

TEST_F(RunOnSimulator, CancelledRunGives98WithStepOneOnlyAndNothingSent) {
  job_.cancelRequested = 1;
  EXPECT_EQ(run(), 98);
  EXPECT_EQ(initSteps(), (std::vector<std::uintptr_t>{1}));
  EXPECT_EQ(report_.bytesReceived, 0u);
}

TEST_F(RunOnSimulator, WithoutIdentificationTheLoaderIsSyncedAtOnce) {
  job_.identifyModem = 0;
  options.startInLoader = true;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(report_.frames.requests, 0);
  EXPECT_EQ(initSteps(), (std::vector<std::uintptr_t>{1, 2, 3, 4, 5, 6, 21, 22}));
  EXPECT_TRUE(report_.imageMatches);
}

struct ReplyCase {
  const char* name;
  sim::ReplyVariant variant;
  bool answerRequest;
  std::uint8_t confirmMismatch;
  int answer;  // button pressed in a box
  int expected;
};

class SimulatedReply : public RunOnSimulator, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(SimulatedReply, EndsTheRunAsTheReplyDeserves) {
  const ReplyCase& c = GetParam();
  options.reply = sim::replyText(c.variant);
  options.noReplyToRequest = !c.answerRequest;
  job_.confirmMismatch = c.confirmMismatch;
  boxes_.answerNext(c.answer);
  EXPECT_EQ(run(), c.expected);
  EXPECT_EQ(report_.reached(Phase::Synced), c.expected == 0);
  EXPECT_EQ(report_.imageMatches, c.expected == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, SimulatedReply,
    ::testing::Values(
        ReplyCase{"Silent", sim::ReplyVariant::Uhf, false, 0, platform::IDOK, 1},
        ReplyCase{"OldFlashOk", sim::ReplyVariant::FlashOkCrypt, true, 0, platform::IDOK, 85},
        ReplyCase{"NoCrypto", sim::ReplyVariant::UhfNoCrypto, true, 0, platform::IDOK, 97},
        ReplyCase{"WrongBand", sim::ReplyVariant::Vhf, true, 0, platform::IDOK, 97},
        ReplyCase{"OldFlashOkAnsweredNo", sim::ReplyVariant::FlashOkCrypt, true, 1, platform::IDNO,
                  85},
        ReplyCase{"OldFlashOkAnsweredYes", sim::ReplyVariant::FlashOkCrypt, true, 1,
                  platform::IDYES, 0}),
    [](const auto& info) { return std::string(info.param.name); });

class LoaderFaults : public RunOnSimulator {
 protected:
  LoaderFaults() {
    job_.identifyModem = 0;
    options.startInLoader = true;
  }
};

TEST_F(LoaderFaults, AckOnlyAtThe49thEnqGives8) {
  options.ackAfterEnq = 49;
  EXPECT_EQ(run(), 8);
  EXPECT_FALSE(report_.reached(Phase::EraseSelected));
}

TEST_F(LoaderFaults, StatusBytesBecomeSignedCodes) {
  options.faultBlock = 1;
  options.answerToFaultBlock = {false, 0x29};
  EXPECT_EQ(run(), 41);
  EXPECT_EQ(report_.erasedBlocks, (std::vector<int>{0}));

  options = {};
  options.fast = true;
  options.startInLoader = true;
  options.answerToEraseSelect = sim::LoaderAnswer{false, 0x80};
  EXPECT_EQ(run(), -128);
  EXPECT_EQ(job_.ResultText(-128), "ERROR: Unknown error occured!");
}

TEST_F(LoaderFaults, RefusedProgrammingSelectionEndsWithItsStatus) {
  options.answerToProgramSelect = sim::LoaderAnswer{false, 0x54};
  EXPECT_EQ(run(), 84);
  EXPECT_TRUE(report_.programmed.empty());
}

TEST_F(LoaderFaults, NakForAPacketGives100) {
  options.faultPacket = 10;
  EXPECT_EQ(run(), 100);
  EXPECT_EQ(report_.programmed.size(), 10u * 132);
  EXPECT_EQ(report_.frames.packets, 11);
  EXPECT_EQ(progBar_.values(PBM_SETPOS).back(), 10u * 132);
}

TEST_F(LoaderFaults, ModemHangingUpMidRunEndsTheRunWithTheCableClosed) {
  options.hangUpAt = sim::FaultPoint{sim::FaultEvent::Packet, 3};
  EXPECT_EQ(run(), 100);
  EXPECT_EQ(report_.endReason, "modem hung up");
}

// Where a run stopped and what it saw there, as the front ends read it after the run.
struct FactsCase {
  const char* name;
  void (*fault)(sim::SimulatorOptions&);
  int code;
  RunPhase phase;
  int lastBlock;
  int packetsSent;
  bool answered;
  std::uint8_t status;
  bool eraseBegan;
};

void PrintTo(const FactsCase& c, std::ostream* out) { *out << c.name; }

class RunFactsOnSimulator : public RunOnSimulator,
                            public ::testing::WithParamInterface<FactsCase> {};

TEST_P(RunFactsOnSimulator, TellWhereTheRunStoppedAndWhatItSaw) {
  const FactsCase& c = GetParam();
  c.fault(options);
  EXPECT_EQ(run(), c.code);
  const RunFacts& facts = job_.facts;
  EXPECT_EQ(facts.phase, c.phase) << phaseName(facts.phase);
  EXPECT_EQ(facts.lastBlock, c.lastBlock);
  EXPECT_EQ(facts.packetsSent, c.packetsSent);
  EXPECT_EQ(facts.answered, c.answered);
  if (c.answered) {
    EXPECT_EQ(facts.status, c.status);
  }
  EXPECT_EQ(facts.eraseBegan, c.eraseBegan);
  EXPECT_EQ(facts.modemReply, c.phase == RunPhase::Identifying && c.code == 1
                                  ? std::string()
                                  : std::string(options.reply));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RunFactsOnSimulator,
    ::testing::Values(FactsCase{"Success", [](sim::SimulatorOptions&) {}, 0, RunPhase::Finished, 1,
                                35, true, 0x06, true},
                      FactsCase{"NoReply",
                                [](sim::SimulatorOptions& o) { o.noReplyToRequest = true; }, 1,
                                RunPhase::Identifying, -1, 0, false, 0, false},
                      FactsCase{"WrongBand",
                                [](sim::SimulatorOptions& o) {
                                  o.reply = sim::replyText(sim::ReplyVariant::Vhf);
                                },
                                97, RunPhase::Identifying, -1, 0, false, 0, false},
                      FactsCase{"NoSync", [](sim::SimulatorOptions& o) { o.ackAfterEnq = 60; }, 8,
                                RunPhase::Syncing, -1, 0, false, 0, false},
                      FactsCase{"EraseRefused",
                                [](sim::SimulatorOptions& o) {
                                  o.answerToEraseSelect = sim::LoaderAnswer{false, 0x80};
                                },
                                -128, RunPhase::SelectingErase, -1, 0, true, 0x80, false},
                      FactsCase{"EraseStatus", [](sim::SimulatorOptions& o) { o.faultBlock = 1; },
                                81, RunPhase::Erasing, 1, 0, true, 0x51, true},
                      FactsCase{"PacketNak", [](sim::SimulatorOptions& o) { o.faultPacket = 10; },
                                100, RunPhase::Programming, 1, 11, true, 0x15, true},
                      FactsCase{"HangUp",
                                [](sim::SimulatorOptions& o) {
                                  o.hangUpAt = sim::FaultPoint{sim::FaultEvent::Packet, 3};
                                },
                                100, RunPhase::Programming, 1, 4, false, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
  std::int32_t selector;
  std::uint32_t baud;
};

class DownloadSpeedOnTheWire : public RunOnSimulator,
                               public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(DownloadSpeedOnTheWire, LoaderSeesTheSelectedSpeed) {
  job_.identifyModem = 0;
  options.startInLoader = true;
  options.loaderBaud = GetParam().baud;
  job_.speedSelector = GetParam().selector;
  setPayload(132);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(baudAt(Phase::Synced), GetParam().baud);
  EXPECT_EQ(report_.frames.garbledBytes, 0);
  EXPECT_TRUE(report_.imageMatches);
}

INSTANTIATE_TEST_SUITE_P(Selectors, DownloadSpeedOnTheWire,
                         ::testing::Values(SpeedCase{0, 38400}, SpeedCase{1, 115200},
                                           SpeedCase{2, 9600}, SpeedCase{5, 9600}),
                         [](const auto& info) { return std::to_string(info.param.selector); });

class PayloadOnTheWire : public RunOnSimulator,
                         public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(PayloadOnTheWire, ArrivesIntactInTheBlocksItNeeds) {
  job_.identifyModem = 0;
  options.startInLoader = true;
  setPayload(GetParam());
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(report_.imageMatches) << sim::toJson(report_);
  const std::size_t blocks = GetParam() > 4096 ? 2 : 1;
  EXPECT_EQ(report_.erasedBlocks.size(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PayloadOnTheWire,
                         ::testing::Values(4096u, 4100u, 132u * 40, 132u * 40 + 8),
                         [](const auto& info) { return std::to_string(info.param); });

// Every fault the simulator can play ends a run with fast replies as it ends a conformant one.
struct FaultCase {
  const char* name;
  void (*setUp)(sim::SimulatorOptions&);
  int expected;
  bool wire = false;  // at the real wire speed (bytes of one burst come a character apart)
  std::uint32_t loaderBaud = 38400;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

constexpr std::uint32_t kSeedWithAckFirst = 161;  // its first noise byte is 0x06

class FaultInBothModes : public RunOnSimulator,
                         public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

TEST_P(FaultInBothModes, EndsWithTheSameCode) {
  const auto& [c, fast] = GetParam();
  job_.identifyModem = 0;
  job_.fastReplies = fast ? 1 : 0;
  options.startInLoader = true;
  options.fast = !c.wire;
  options.loaderBaud = c.loaderBaud;
  job_.speedSelector = c.loaderBaud == 9600 ? 2 : 0;
  c.setUp(options);
  EXPECT_EQ(run(), c.expected) << sim::toJson(report_);
  EXPECT_EQ(report_.imageMatches, c.expected == 0);
}

sim::NoiseBurst noiseAt(sim::FaultEvent event, int index) { return {{event, index}, 8}; }

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultInBothModes,
    ::testing::Combine(
        ::testing::Values(
            FaultCase{"LateSync", [](auto& o) { o.ackAfterEnq = 49; }, 8},
            FaultCase{"BlockStatus", [](auto& o) { o.faultBlock = 1, o.answerToFaultBlock = {false, 0x29}; }, 41},
            FaultCase{"EraseSelectHighStatus",
                      [](auto& o) { o.answerToEraseSelect = sim::LoaderAnswer{false, 0x80}; },
                      -128},
            FaultCase{"EraseEndStatus",
                      [](auto& o) { o.answerToEraseEnd = sim::LoaderAnswer{false, 0x52}; }, 82},
            FaultCase{"ProgramSelectStatus",
                      [](auto& o) { o.answerToProgramSelect = sim::LoaderAnswer{false, 0x54}; },
                      84},
            FaultCase{"PacketNak", [](auto& o) { o.faultPacket = 10; }, 100},
            FaultCase{"SilentPacket",
                      [](auto& o) { o.faultPacket = 3, o.answerToFaultPacket = {true, 0}; }, 100},
            FaultCase{"SilentEraseSelect",
                      [](auto& o) { o.answerToEraseSelect = sim::LoaderAnswer{true, 0}; }, 3},
            FaultCase{"HangUp",
                      [](auto& o) { o.hangUpAt = sim::FaultPoint{sim::FaultEvent::Packet, 3}; },
                      100},
            FaultCase{"NoiseBeforePacketAnswer",
                      [](auto& o) { o.noise = {noiseAt(sim::FaultEvent::Packet, 5)}; }, 100},
            FaultCase{"NoiseBeforeBlockAnswer",
                      [](auto& o) { o.noise = {noiseAt(sim::FaultEvent::EraseBlock, 0)}; },
                      -124},  // the first noise byte of seed 1 is 0x84
            // A burst that begins with ACK is one reply, and its other bytes make it no
            // acceptance: an ACK of noise must not pass for the loader's. Without wire delays and
            // at 9600 bit/s (a 4 ms window), so that a pause of the simulator on a busy machine
            // cannot split the burst.
            FaultCase{"NoiseStartingWithAck",
                      [](auto& o) {
                        o.noise = {noiseAt(sim::FaultEvent::Packet, 5)};
                        o.noiseSeed = kSeedWithAckFirst;
                      },
                      100, false, 9600},
            FaultCase{"SlowErase", [](auto& o) { o.eraseMsPerBlock = 150; }, 0},
            // Longer than a full packet's wire time: without wire timing, a loader quicker than
            // that whose answers a busy machine delays for a few packets in a row could pass for a
            // paced line, and its next prompt answer would then be taken for a stray.
            FaultCase{"SlowProgramming", [](auto& o) { o.programMsPerPacket = 50; }, 0},
            FaultCase{"Healthy", [](auto&) {}, 0, true}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "Fast" : "Conformant");
    });

// Line faults that would let answers and frames fall out of step, played by the simulator at the
// real wire speed: success only ever with the image intact, in both reply modes. The payload is 35
// full packets; the line's pacing is known after the first five.
struct LineFaultCase {
  const char* name;
  void (*setUp)(sim::SimulatorOptions&, bool fast);
  int expected;
  int earlyBytes;  // ACKs the run may have dropped at most; -1: not checked
};

void PrintTo(const LineFaultCase& c, std::ostream* out) { *out << c.name; }

// An extra ACK after the answer to packet 10, while packet 11 is still on the wire: 25 ms after
// the answer in the conformant mode (its reply ends 15 ms after the answer), 4 ms with fast
// replies.
sim::StrayByte strayAfterPacket10(bool fast) {
  return {{sim::FaultEvent::Packet, 10}, fast ? 4 : 25, 0x06};
}

constexpr int kLastPacket = 34;

class LineFaultInBothModes : public RunOnSimulator,
                             public ::testing::WithParamInterface<std::tuple<LineFaultCase, bool>> {
};

TEST_P(LineFaultInBothModes, NeverEndsAsASuccessWithoutTheWholeImage) {
  const auto& [c, fast] = GetParam();
  job_.identifyModem = 0;
  job_.fastReplies = fast ? 1 : 0;
  options.startInLoader = true;
  options.fast = false;
  c.setUp(options, fast);
  EXPECT_EQ(run(), c.expected) << sim::toJson(report_);
  EXPECT_TRUE(c.expected != 0 || report_.imageMatches) << sim::toJson(report_);
  // The stray is dropped as early, or joins its own answer when a busy machine holds the
  // simulator back so that the two go out together; no answer of the loader is ever dropped.
  if (c.earlyBytes >= 0) {
    EXPECT_LE(job_.facts.earlyBytes, c.earlyBytes)
        << "pacing " << pacingName(job_.facts.pacing) << ", longest answer delay "
        << job_.facts.longestAnswerMs << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LineFaultInBothModes,
                         ::
                             testing::Combine(::testing::
                                                  Values(
                                                      LineFaultCase{"StrayAck",
                                                                    [](auto& o, bool fast) {
                                                                      o.strays = {
                                                                          strayAfterPacket10(fast)};
                                                                    },
                                                                    0, 1},
                                                      // The loader then takes packet 20 without
                                                      // answering it: the stray must not have
                                                      // stood in for an answer, or the two would
                                                      // come back into step unseen.
                                                      LineFaultCase{
                                                          "StrayAckThenDroppedPacket",
                                                          [](auto& o, bool fast) {
                                                            o.strays = {strayAfterPacket10(fast)};
                                                            o.faultPacket = 20;
                                                            o.answerToFaultPacket = {true, 0};
                                                          },
                                                          100, 1},
                                                      LineFaultCase{"StrayAckThenRefusedLastPacket",
                                                                    [](auto& o, bool fast) {
                                                                      o.strays = {
                                                                          strayAfterPacket10(fast)};
                                                                      o.faultPacket = kLastPacket;
                                                                    },
                                                                    100, 1},
                                                      // An ACK followed by a NAK inside one
                                                      // answer, and a NAK followed by an ACK.
                                                      LineFaultCase{"AckThenNak",
                                                                    [](auto& o, bool) {
                                                                      o.strays = {
                                                                          {{sim::FaultEvent::Packet,
                                                                            5},
                                                                           0,
                                                                           0x15}};
                                                                    },
                                                                    100, -1},
                                                      LineFaultCase{"NakThenAck",
                                                                    [](auto& o, bool) {
                                                                      o.faultPacket = 5;
                                                                      o.strays = {
                                                                          {{sim::FaultEvent::Packet,
                                                                            5},
                                                                           0,
                                                                           0x06}};
                                                                    },
                                                                    100, -1},
                                                      // Every ENQ answered 5 ms late, so ACKs are
                                                      // still owed at the sync, plus noise right
                                                      // behind the sync's ACK: only ACKs pay off
                                                      // what is owed, and the refusal of 'H' is
                                                      // judged as such, before any erase frame.
                                                      LineFaultCase{"LateEnqAcksNoiseAndRefusedH",
                                                                    [](auto& o, bool) {
                                                                      o.enqLateMs = 5;
                                                                      o.syncNoiseCount = 1;
                                                                      o.answerToEraseSelect =
                                                                          sim::LoaderAnswer{false,
                                                                                            0x80};
                                                                    },
                                                                    -128, -1},
                                                      LineFaultCase{"LateEnqAcksAndNoise",
                                                                    [](auto& o, bool) {
                                                                      o.enqLateMs = 5;
                                                                      o.syncNoiseCount = 1;
                                                                    },
                                                                    0, -1},
                                                      // A loader that once took 100 ms for a
                                                      // packet refuses the last one 120 ms after
                                                      // its answer: inside twice the longest
                                                      // answer delay.
                                                      LineFaultCase{
                                                          "LateRefusalOfTheLastPacket",
                                                          [](auto& o, bool) {
                                                            o.answerDelays = {
                                                                {{sim::FaultEvent::Packet, 5},
                                                                 100}};
                                                            o.strays = {{{sim::FaultEvent::Packet,
                                                                          kLastPacket},
                                                                         120,
                                                                         0x15}};
                                                          },
                                                          100, -1},
                                                      // An adapter that hands received bytes over
                                                      // only every 16 ms.
                                                      LineFaultCase{"AdapterLatencyTimer",
                                                                    [](auto& o, bool) {
                                                                      o.latencyTimerMs = 16;
                                                                    },
                                                                    0, 0}),
                                              ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Fast" : "Conformant");
                         });

TEST_F(RunOnSimulator, LateEnqAcksAndRefusedHSendNoEraseFrame) {
  job_.identifyModem = 0;
  options.startInLoader = true;
  options.enqLateMs = 5;
  options.syncNoiseCount = 1;
  options.answerToEraseSelect = sim::LoaderAnswer{false, 0x80};
  EXPECT_EQ(run(), -128);
  EXPECT_EQ(report_.frames.eraseBlocks, 0);
  EXPECT_EQ(job_.facts.strayBytes, 1);
}

TEST_F(RunOnSimulator, ANormalRunThroughALatencyTimerWithoutWireTimingSucceeds) {
  options.latencyTimerMs = 16;
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(report_.imageMatches);
}

TEST_F(RunOnSimulator, PayloadThePacketsCannotCoverIsRefusedBeforeTheModemIsTouched) {
  setPayload(4097);
  EXPECT_EQ(run(false), 43);
  EXPECT_TRUE(initBar_.posts().empty());
  EXPECT_EQ(report_.bytesReceived, 0u);
  EXPECT_FALSE(report_.reached(Phase::Connected));
}

}  // namespace
}  // namespace r7k
