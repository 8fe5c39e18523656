// How long the run waits for the loader's replies, read on the fake's virtual clock: the fixed
// polling of the conformant mode (a 5 ms pause after each reply byte, a 10 ms read that must come
// back empty, 2 ms per ENQ, the byte caps, the limit for a silent modem) and the fast replies
// (a data packet's first byte; a command's first byte, then a quiet window of a few character
// times).
#include <gtest/gtest.h>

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

class ReplyWaits : public ::testing::Test {
 protected:
  ReplyWaits() : apiScope_(api_), boxScope_(boxes_.handler()), modem_(api_) {
    api_.recordClock(false);
    job_.portNumber = 2;
    job_.initBarWindow = &bars_;
    job_.progBarWindow = &bars_;
    job_.dialogWindow = &bars_;
    setPayload(8);  // two short packets
  }

  void setPayload(std::uint32_t length) {
    payload_.assign(length, 0x5A);
    job_.payload = payload_.data();
    job_.payloadLength = length;
  }

  int run(Mode mode) {
    job_.fastReplies = mode == Mode::Fast ? 1 : 0;
    const int code = job_.RunFlash();
    EXPECT_FALSE(api_.isDeviceOpen());
    return code;
  }

  // Virtual time from the write of the first frame starting with `first` to the next write.
  std::uint64_t gapAfter(std::uint8_t first, int nth = 0) const {
    for (std::size_t i = 0; i + 1 < modem_.frames.size(); ++i)
      if (modem_.frames[i][0] == first && nth-- == 0)
        return modem_.frameTimes[i + 1] - modem_.frameTimes[i];
    ADD_FAILURE() << "no such frame followed by another";
    return 0;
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

TEST_F(ReplyWaits, ConformantRepliesCostTheFiveMsPauseAndTheTenMsEmptyRead) {
  api_.recordClock(true);
  modem_.ackAtEnq = 3;
  EXPECT_EQ(run(Mode::Conformant), 0);
  // Unanswered ENQ: one 2 ms read each.
  EXPECT_EQ(gapAfter(0x05, 0), 2u);
  EXPECT_EQ(gapAfter(0x05, 1), 2u);
  // An answer that is there at once: 5 ms pause, then 10 ms that must bring nothing.
  for (const std::uint8_t first : {'H', 'X', 'C', 'P'}) EXPECT_EQ(gapAfter(first), 15u) << first;
  // After the last answer the line must stay quiet for 100 ms, counted from when the last packet
  // (6 bytes, 1 ms at 38400 bit/s) can have left the wire, before the run calls it done.
  EXPECT_EQ(api_.now() - modem_.frameTimes.back(), 1u + 100u);

  std::size_t pauses = 0, emptyReads = 0;
  for (const auto& call : api_.calls()) {
    pauses += call.name == "Sleep" && call.value == 5;
    emptyReads += call.name == "WaitForInput" && call.value == 10;
  }
  // 'H', one block, the end of erasure, 'C' and two packets: six answers.
  EXPECT_EQ(pauses, 6u);
  EXPECT_EQ(emptyReads, 6u);
}

// Fast replies: a command's answer ends after the quiet window at the loader speed, a data
// packet's with its first byte.
TEST_F(ReplyWaits, FastRepliesEndAfterTheQuietWindowAtTheLoaderSpeed) {
  struct Case {
    std::int32_t selector;
    std::uint64_t windowMs;      // 3 characters, rounded up to whole milliseconds
    std::uint64_t lastPacketMs;  // the last packet's 6 bytes on the wire, rounded down
  };
  for (const Case c : {Case{0, 1, 1}, Case{1, 1, 0}, Case{2, 4, 6}}) {
    job_.speedSelector = c.selector;
    modem_.frames.clear();
    modem_.frameTimes.clear();
    modem_.programmed.clear();
    EXPECT_EQ(run(Mode::Fast), 0);
    for (const std::uint8_t first : {'H', 'X', 'C'})
      EXPECT_EQ(gapAfter(first), c.windowMs) << c.selector << " " << first;
    EXPECT_EQ(gapAfter('P'), 0u) << c.selector;
    EXPECT_EQ(gapAfter(0x05), 0u) << "the sync takes its ACK as it comes, in both modes";
    // After the last answer the line must stay quiet for 100 ms, counted from when the last packet
    // can have left the wire, before the run calls it done.
    EXPECT_EQ(api_.now() - modem_.frameTimes.back(), c.lastPacketMs + 100);
    EXPECT_EQ(modem_.programmed, payload_);
  }
}

struct LateByteCase {
  const char* name;
  Mode mode;
  std::uint32_t delayMs;  // after the answer to the first packet
  std::uint8_t byte;
  int expected;
  bool mixed;  // the byte joined the ACK in one answer
};

class LateByte : public ReplyWaits, public ::testing::WithParamInterface<LateByteCase> {};

TEST_P(LateByte, IsJudgedWithTheReplyOrTheNextFrameAndNeverPassesAsSuccess) {
  const LateByteCase& c = GetParam();
  modem_.packetAnswerDelayMs = 3;  // so that a byte can come between two answers
  modem_.lateAfterPacket[0] = {c.byte};
  modem_.lateDelayMs = c.delayMs;
  EXPECT_EQ(run(c.mode), c.expected);
  EXPECT_EQ(job_.facts.mixedAnswer, c.mixed);
  if (c.expected == 0) {
    EXPECT_EQ(modem_.programmed, payload_);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LateByte,
    ::testing::Values(
        // In the conformant pause and read the byte is part of the reply: an ACK and another
        // byte are no acceptance (06 15 in one answer, or 06 and noise).
        LateByteCase{"ConformantInsidePause", Mode::Conformant, 5, 'j', 100, true},
        LateByteCase{"ConformantNakInsideEmptyRead", Mode::Conformant, 14, 0x15, 100, true},
        // A second ACK in the same answer agrees with the first.
        LateByteCase{"ConformantSecondAck", Mode::Conformant, 2, 0x06, 0, false},
        // With fast replies a packet's answer is its first byte: a byte right after it is the
        // first byte of the next answer, and fails that packet.
        LateByteCase{"FastRightAfter", Mode::Fast, 1, 'j', 100, false},
        LateByteCase{"FastNakRightAfter", Mode::Fast, 1, 0x15, 100, false},
        LateByteCase{"FastAfterWindow", Mode::Fast, 2, 'j', 100, false},
        // A late ACK stands in for the next packet's own answer; the quiet check after the last
        // answer finds the surplus byte, so the run cannot end as a success.
        LateByteCase{"FastLateAck", Mode::Fast, 2, 0x06, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CapCase {
  const char* name;
  Mode mode;
  std::uint8_t frame;   // the frame whose answer babbles
  std::uint64_t endMs;  // from that frame to the end of the run
  int expected;         // the babble after the ACK refuses the frame
  bool mixed;           // in its answer; else it was waiting when the next frame was due
};

class ReplyCap : public ReplyWaits, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ReplyCap, StopsTheReplyAtItsByteLimit) {
  const CapCase& c = GetParam();
  Bytes babble{0x06};
  babble.resize(2000, 'x');
  if (c.frame == 'H') modem_.answerToEraseSelect = babble;
  if (c.frame == 'P') modem_.answerToPacket[0] = babble;
  EXPECT_EQ(run(c.mode), c.expected);
  EXPECT_EQ(job_.facts.mixedAnswer, c.mixed);
  EXPECT_EQ(job_.facts.outOfStep, !c.mixed);
  ASSERT_FALSE(modem_.frames.empty());
  EXPECT_EQ(modem_.frames.back()[0], c.frame) << "nothing goes out after a refused frame";
  EXPECT_EQ(api_.now() - modem_.frameTimes.back(), c.endMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyCap,
    ::testing::Values(
        // 1023 bytes for a command and 100 for a packet, a 5 ms pause after each; a refused
        // packet is followed by the drain of the other 1900 bytes (1 ms each) and 100 quiet ms.
        CapCase{"ConformantCommand", Mode::Conformant, 'H', 1023 * 5, 'x', true},
        CapCase{"ConformantPacket", Mode::Conformant, 'P', 100 * 5 + 1900 + 100, 100, true},
        CapCase{"FastCommand", Mode::Fast, 'H', 0, 'x', true},
        // Fast: the packet's answer is its ACK; the first babbled byte, waiting when the next
        // packet is due, ends the run before that packet goes out, and the other 1998 are
        // drained.
        CapCase{"FastPacket", Mode::Fast, 'P', 1998 + 100, 100, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilenceCase {
  const char* name;
  Mode mode;
  bool zeroByte;  // the loader answers 0x00 instead of nothing
};

class SilentLoader : public ReplyWaits, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentLoader, IsGivenTheSameTenSecondsInBothModes) {
  const SilenceCase& c = GetParam();
  modem_.answerToEraseSelect = c.zeroByte ? Bytes{0x00} : Bytes{};
  EXPECT_EQ(run(c.mode), 3);
  // A thousand empty reads of 10 ms (the zero byte does not begin a reply).
  EXPECT_GE(api_.now() - modem_.frameTimes.back(), 10000u);
  EXPECT_LT(api_.now() - modem_.frameTimes.back(), 10100u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SilentLoader,
                         ::testing::Values(SilenceCase{"Conformant", Mode::Conformant, false},
                                           SilenceCase{"Fast", Mode::Fast, false},
                                           SilenceCase{"ConformantZero", Mode::Conformant, true},
                                           SilenceCase{"FastZero", Mode::Fast, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace r7k
