// The run's promise that success means the image is in the flash, against a modem played on the
// fake seam: bytes that cannot answer their frame (a stray ACK, one still waiting, one that comes
// before the frame can have left the wire), a late refusal after the last packet, frames that do
// not go out whole, the line's pacing as the run learns it, and a retry that finds the loader
// still running.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_modem.h"
#include "job/mass_flash_3069.h"
#include "platform/testing/fake_serial_api.h"
#include "platform/testing/recorders.h"

namespace r7k {
namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Mode { Conformant, Fast };

constexpr std::uint32_t kFullPackets = 30;  // a payload of 30 full packets, 3,960 bytes
constexpr int kLastPacket = kFullPackets - 1;

class AnswerStep : public ::testing::Test {
 protected:
  AnswerStep() : apiScope_(api_), boxScope_(boxes_.handler()), modem_(api_) {
    api_.recordClock(false);
    job_.portNumber = 4;
    job_.initBarWindow = &bars_;
    job_.progBarWindow = &bars_;
    job_.dialogWindow = &bars_;
    setPayload(kFullPackets * 132);
  }

  void setPayload(std::uint32_t length) {
    payload_.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) payload_[i] = static_cast<std::uint8_t>(i * 13 + 1);
    job_.payload = payload_.data();
    job_.payloadLength = length;
  }

  int run(Mode mode) {
    job_.fastReplies = mode == Mode::Fast ? 1 : 0;
    const int code = job_.RunFlash();
    EXPECT_FALSE(api_.isDeviceOpen()) << "the port must be closed at the end of every run";
    return code;
  }

  std::size_t framesStartingWith(std::uint8_t first) const {
    std::size_t n = 0;
    for (const Bytes& frame : modem_.frames) n += !frame.empty() && frame[0] == first;
    return n;
  }

  platform::FakeSerialApi api_;
  platform::ScopedSerialApi apiScope_;
  platform::BoxRecorder boxes_;
  platform::ScopedMessageBoxHandler boxScope_;
  testing::FakeModem modem_;
  platform::MessageRecorder bars_;
  CMassFlash_3069 job_;
  Bytes payload_;
};

// --- A stray ACK on a line that paces bytes ---

struct StrayCase {
  const char* name;
  Mode mode;
  int droppedPacket;  // taken by the loader and never answered; -1: none
  int refusedPacket;  // answered with NAK; -1: none
  int expected;
};

class StrayAck : public AnswerStep, public ::testing::WithParamInterface<StrayCase> {};

// One extra ACK shortly after the answer to packet 10 reaches the tool while packet 11 is still on
// the wire (25 ms later in the conformant mode, 4 ms with fast replies). Taken as packet 11's
// answer it would put every later answer one frame behind, so that a packet the loader drops
// would pass unnoticed. It is dropped instead, and each packet is judged by its own answer.
TEST_P(StrayAck, IsDroppedAndEveryPacketIsJudgedByItsOwnAnswer) {
  const StrayCase& c = GetParam();
  modem_.pacedBitRate = 38400;
  modem_.lateAfterPacket[10] = {0x06};
  modem_.lateDelayMs = c.mode == Mode::Fast ? 4 : 25;
  if (c.droppedPacket >= 0) modem_.answerToPacket[c.droppedPacket] = {};
  if (c.refusedPacket >= 0) modem_.answerToPacket[c.refusedPacket] = {0x15};
  EXPECT_EQ(run(c.mode), c.expected);
  EXPECT_EQ(job_.facts.pacing, LinePacing::Paced);
  EXPECT_EQ(job_.facts.earlyBytes, 1);
  EXPECT_FALSE(job_.facts.outOfStep);
  if (c.expected == 0) {
    EXPECT_EQ(job_.bytesProgrammed, payload_.size());
  } else {
    const int failed = c.droppedPacket >= 0 ? c.droppedPacket : c.refusedPacket;
    EXPECT_EQ(job_.facts.packetsSent, failed + 1);
    EXPECT_EQ(job_.bytesProgrammed, static_cast<std::uint32_t>(failed) * 132);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StrayAck,
    ::testing::Values(StrayCase{"ConformantAlone", Mode::Conformant, -1, -1, 0},
                      StrayCase{"FastAlone", Mode::Fast, -1, -1, 0},
                      StrayCase{"ConformantThenDroppedPacket", Mode::Conformant, 20, -1, 100},
                      StrayCase{"FastThenDroppedPacket", Mode::Fast, 20, -1, 100},
                      StrayCase{"ConformantThenRefusedLastPacket", Mode::Conformant, -1,
                                kLastPacket, 100},
                      StrayCase{"FastThenRefusedLastPacket", Mode::Fast, -1, kLastPacket, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// A byte other than ACK where no answer is due may be a late refusal of the frame before: the run
// ends on it, whether it came while the next packet was still on the wire or was already waiting
// when that packet was due (here behind an answer longer than its 100-byte cap).
struct OutOfTurnCase {
  const char* name;
  Mode mode;
  std::uint32_t delayMs;  // of the NAK after the answer to packet 10; 0: behind a long answer
  int packetsSent;
};

class OutOfTurn : public AnswerStep, public ::testing::WithParamInterface<OutOfTurnCase> {};

TEST_P(OutOfTurn, AnyOtherByteEndsTheRun) {
  const OutOfTurnCase& c = GetParam();
  modem_.pacedBitRate = 38400;
  if (c.delayMs > 0) {
    modem_.lateAfterPacket[10] = {0x15};
    modem_.lateDelayMs = c.delayMs;
  } else {
    Bytes longAnswer(100, 0x06);
    longAnswer.push_back(0x15);
    modem_.answerToPacket[10] = longAnswer;
  }
  EXPECT_EQ(run(c.mode), 100);
  EXPECT_TRUE(job_.facts.outOfStep);
  EXPECT_EQ(job_.facts.packetsSent, c.packetsSent);
  EXPECT_EQ(framesStartingWith('P'), static_cast<std::size_t>(c.packetsSent) - (c.delayMs ? 0 : 1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutOfTurn,
    ::testing::Values(OutOfTurnCase{"ConformantOnTheWire", Mode::Conformant, 25, 12},
                      OutOfTurnCase{"FastOnTheWire", Mode::Fast, 4, 12},
                      OutOfTurnCase{"FastWaiting", Mode::Fast, 0, 12},
                      OutOfTurnCase{"ConformantWaiting", Mode::Conformant, 0, 12}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The end of the run ---

struct LateCase {
  const char* name;
  Mode mode;
  std::uint32_t answerDelayMs;  // the loader's time per packet
  std::uint32_t lateMs;         // a NAK this long after the last packet's answer
};

class LateRefusal : public AnswerStep, public ::testing::WithParamInterface<LateCase> {};

// Before success the line must stay quiet for twice the longest answer delay of the run's packets
// (at least 100 ms) after the last packet can have left: a refusal that a slow loader sends late
// fails the run in both modes.
TEST_P(LateRefusal, AfterTheLastPacketFailsTheRun) {
  const LateCase& c = GetParam();
  setPayload(8);  // two short packets
  modem_.packetAnswerDelayMs = c.answerDelayMs;
  modem_.lateAfterPacket[1] = {0x15};
  modem_.lateDelayMs = c.lateMs;
  EXPECT_EQ(run(c.mode), 100);
  EXPECT_TRUE(job_.facts.lateAnswer);
  // Counted from when the 6-byte packet can have left (1 ms at 38400 bit/s).
  EXPECT_EQ(job_.facts.longestAnswerMs, std::max(static_cast<int>(c.answerDelayMs) - 1, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateRefusal,
    ::testing::Values(LateCase{"ConformantQuickLoader", Mode::Conformant, 0, 60},
                      LateCase{"FastQuickLoader", Mode::Fast, 0, 60},
                      // 80 ms per packet: the refusal 150 ms after the last packet left is
                      // still inside twice the longest delay.
                      LateCase{"ConformantSlowLoader", Mode::Conformant, 80, 70},
                      LateCase{"FastSlowLoader", Mode::Fast, 80, 70}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Frames that do not go out whole ---

struct WriteCase {
  const char* name;
  std::uint8_t after;  // the frame before the one whose write fails
  std::uint32_t accepted;
  bool disconnect;
  int expected;
  int frameLength;
};

class PartWrite : public AnswerStep, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(PartWrite, EndsTheRunWithTheFramesFailureCode) {
  const WriteCase& c = GetParam();
  modem_.partWrite = testing::FakeModem::PartWrite{c.after, c.accepted, c.disconnect};
  EXPECT_EQ(run(Mode::Conformant), c.expected);
  EXPECT_TRUE(job_.facts.writeFailed);
  EXPECT_EQ(job_.facts.bytesWritten, static_cast<int>(c.accepted));
  EXPECT_EQ(job_.facts.frameLength, c.frameLength);
  EXPECT_EQ(job_.bytesProgrammed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PartWrite,
                         ::testing::Values(WriteCase{"PacketPartly", 'C', 50, false, 100, 134},
                                           WriteCase{"PacketDeviceGone", 'C', 50, true, 100, 134},
                                           WriteCase{"EraseFrameDeviceGone", 'H', 2, true, 6, 4},
                                           WriteCase{"EraseSelectionNothing", 0x05, 0, false, 3,
                                                     1}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The line's pacing ---

TEST_F(AnswerStep, PacingIsLearntFromFullPacketsOnly) {
  struct Case {
    std::uint32_t length;
    std::uint32_t pacedBitRate;
    LinePacing expected;
  };
  for (const Case c :
       {Case{kFullPackets * 132, 38400, LinePacing::Paced},
        Case{kFullPackets * 132, 0, LinePacing::Unpaced}, Case{2 * 132, 38400, LinePacing::Unknown},
        Case{8, 0, LinePacing::Unknown}}) {
    SCOPED_TRACE(::testing::Message() << c.length << " bytes, paced at " << c.pacedBitRate);
    setPayload(c.length);
    modem_.pacedBitRate = c.pacedBitRate;
    modem_.programmed.clear();
    modem_.newRun();
    EXPECT_EQ(run(Mode::Fast), 0);
    EXPECT_EQ(job_.facts.pacing, c.expected);
    EXPECT_EQ(modem_.programmed, payload_);
  }
}

// --- A retry that finds the loader still running ---

TEST_F(AnswerStep, SyncFirstSkipsIdentificationWhenTheLoaderAnswers) {
  job_.identifyModem = 1;
  job_.syncFirst = 1;
  EXPECT_EQ(run(Mode::Conformant), 0);
  EXPECT_TRUE(job_.facts.resumedInLoader);
  EXPECT_EQ(framesStartingWith('M'), 0u) << "no flash-mode request to a running loader";
  EXPECT_EQ(modem_.programmed, payload_);
}

TEST_F(AnswerStep, SyncFirstFallsBackToIdentificationAtTheOpeningSpeed) {
  job_.identifyModem = 1;
  job_.requireModelId = 1;
  job_.cryptImage = 1;
  job_.band = 1;
  job_.syncFirst = 1;
  modem_.loaderOnlyAfterRequest = true;
  EXPECT_EQ(run(Mode::Conformant), 0);
  EXPECT_TRUE(job_.facts.syncTriedFirst);
  EXPECT_FALSE(job_.facts.resumedInLoader);
  ASSERT_GE(modem_.frames.size(), 51u);
  EXPECT_EQ(modem_.frames[50], Bytes({'M', 'J', 'D', 'U', 'H', 'F', 'V'}))
      << "50 unanswered ENQs, then the request";
  std::vector<std::uint32_t> speeds;
  for (const auto& call : api_.callsNamed("SetCommState")) speeds.push_back(call.dcb.BaudRate);
  ASSERT_GE(speeds.size(), 4u);
  EXPECT_EQ(std::vector<std::uint32_t>(speeds.end() - 3, speeds.end()),
            (std::vector<std::uint32_t>{38400, 9600, 38400}));
  EXPECT_EQ(modem_.programmed, payload_);
}

// A loader that answers only after the 48 ENQs allowed still runs at the download speed, where a
// flash-mode request cannot reach it; an ENQ that does not go out whole is no reason to identify
// either. Both end the try as a failed sync, with what the sync saw.
TEST_F(AnswerStep, SyncFirstEndsAsAFailedSyncWhenTheLoaderAnswersLateOrTheEnqFails) {
  struct Case {
    int ackAtEnq;
    bool enqWriteFails;
  };
  for (const Case c : {Case{49, false}, Case{0, true}}) {
    SCOPED_TRACE(::testing::Message() << "ACK at ENQ " << c.ackAtEnq);
    job_.identifyModem = 1;
    job_.syncFirst = 1;
    modem_.newRun();
    modem_.frames.clear();
    modem_.ackAtEnq = c.ackAtEnq;
    if (c.enqWriteFails) modem_.partWrite = testing::FakeModem::PartWrite{0x05, 0, false};
    EXPECT_EQ(run(Mode::Conformant), 8);
    EXPECT_EQ(job_.facts.phase, RunPhase::Syncing);
    EXPECT_EQ(job_.facts.writeFailed, c.enqWriteFails);
    EXPECT_EQ(framesStartingWith('M'), 0u);
  }
}

}  // namespace
}  // namespace r7k
