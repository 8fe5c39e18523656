// The flashing run against a modem played on the fake serial seam. The fake's clock is virtual,
// so the run's fixed waits cost nothing and its timing can be read exactly.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "engine/reply_rules.h"
#include "fake_modem.h"
#include "job/mass_flash_3069.h"
#include "platform/testing/fake_serial_api.h"
#include "platform/testing/recorders.h"

namespace r7k {
namespace {

using platform::PBM_SETPOS;
using platform::WM_CANCEL_OFF;
using Bytes = std::vector<std::uint8_t>;

class RunOnFake : public ::testing::Test {
 protected:
  RunOnFake() : apiScope_(api_), boxScope_(boxes_.handler()), modem_(api_) {
    api_.recordClock(false);
    setPayload(4);
    job_.portNumber = 3;
    job_.initBarWindow = &initBar_;
    job_.progBarWindow = &progBar_;
    job_.dialogWindow = &dialog_;
  }

  // The standard job of the flash dialog: identify, crypt image, UHF, 38400 bit/s.
  void standardJob() {
    job_.identifyModem = 1;
    job_.confirmMismatch = 0;
    job_.requireModelId = 1;
    job_.cryptImage = 1;
    job_.band = 1;
  }

  void setPayload(std::uint32_t length) {
    payload_.resize(length);
    for (std::uint32_t i = 0; i < length; ++i) payload_[i] = static_cast<std::uint8_t>(i * 7 + 3);
    job_.payload = payload_.data();
    job_.payloadLength = length;
  }

  int run() {
    const int code = job_.RunFlash();
    EXPECT_FALSE(api_.isDeviceOpen()) << "the port must be closed at the end of every run";
    return code;
  }

  std::vector<std::uintptr_t> initSteps() const { return initBar_.values(PBM_SETPOS); }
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
  platform::MessageRecorder initBar_, progBar_, dialog_;
  CMassFlash_3069 job_;
  Bytes payload_;
};

// --- The judgement of the modem's reply, through a whole run ---

struct ReplyCase {
  const char* name;
  std::uint8_t confirmMismatch, requireModelId, cryptImage;
  std::int32_t band;
  std::string reply;
  std::vector<int> answers;  // buttons pressed in the boxes, in order
  int expected;
  std::vector<engine::Question> questions;  // boxes expected, in order
};

class ReplyJudgement : public RunOnFake, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyJudgement, DecidesTheRun) {
  const ReplyCase& c = GetParam();
  job_.identifyModem = 1;
  job_.confirmMismatch = c.confirmMismatch;
  job_.requireModelId = c.requireModelId;
  job_.cryptImage = c.cryptImage;
  job_.band = c.band;
  modem_.replyPieces = {c.reply};
  for (const int answer : c.answers) boxes_.answerNext(answer);

  EXPECT_EQ(run(), c.expected);

  const auto shown = boxes_.boxes();
  ASSERT_EQ(shown.size(), c.questions.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    EXPECT_EQ(shown[i].text, engine::questionText(c.questions[i]));
    EXPECT_EQ(shown[i].caption, "FLASH ERROR !!");
    EXPECT_EQ(shown[i].style, 308u);
    EXPECT_EQ(shown[i].owner, &dialog_);
  }
  // Only a reply that lets the run go on reaches the loader.
  EXPECT_EQ(framesStartingWith(0x05) > 0, c.expected == 0);
}

constexpr int Yes = platform::IDYES;
constexpr int No = platform::IDNO;
using Q = engine::Question;

INSTANTIATE_TEST_SUITE_P(
    Rules, ReplyJudgement,
    ::testing::Values(
        // The standard job: crypto capability of the image's band, no "FLASH OK".
        ReplyCase{"UhfCrypt", 0, 1, 1, 1, "H3069 OK HR7KUHF+ CRYPTUHF\r\n", {}, 0, {}},
        ReplyCase{"UhfWithoutCrypto", 0, 1, 1, 1, "H3069 OK HR7KUHF+\r\n", {}, 97, {}},
        ReplyCase{"VhfImageOnUhfModem", 0, 1, 1, 2, "H3069 OK HR7KUHF+ CRYPTUHF\r\n", {}, 97, {}},
        ReplyCase{"VhfCrypt", 0, 1, 1, 2, "H3069 OK HR7KVHF+ CRYPTVHF\r\n", {}, 0, {}},
        ReplyCase{"FlashOkRefusedEvenWithCrypto", 0, 1, 1, 1, "FLASH OK CRYPTUHF", {}, 85, {}},
        ReplyCase{"OtherBandNeedsNoCrypto", 0, 1, 1, 3, "anything", {}, 0, {}},
        // Asking instead of refusing.
        ReplyCase{"OldProcessorNo", 1, 0, 1, 1, "FLASH OK CRYPTUHF", {No}, 85, {Q::OldProcessor}},
        ReplyCase{"OldProcessorYesStillNeedsCrypto",
                  1,
                  0,
                  1,
                  1,
                  "FLASH OK",
                  {Yes},
                  97,
                  {Q::OldProcessor}},
        ReplyCase{"OldProcessorYesWithCrypto",
                  1,
                  0,
                  1,
                  1,
                  "FLASH OK CRYPTUHF",
                  {Yes},
                  0,
                  {Q::OldProcessor}},
        ReplyCase{"WrongTypeNo", 1, 1, 0, 1, "H3069 OK", {No}, 85, {Q::WrongType}},
        ReplyCase{"WrongTypeYesExemptsModelId", 1, 1, 0, 1, "H3069 OK", {Yes}, 0, {Q::WrongType}},
        ReplyCase{"WrongTypeYesStillChecksBand",
                  1,
                  1,
                  0,
                  1,
                  "H3069 OK HR7KVHF+",
                  {Yes},
                  97,
                  {Q::WrongType}},
        ReplyCase{"BothQuestions",
                  1,
                  1,
                  0,
                  1,
                  "FLASH OK H3069 OK",
                  {Yes, Yes},
                  0,
                  {Q::OldProcessor, Q::WrongType}},
        // Plain images checked by model identifier.
        ReplyCase{"NoModelId", 0, 1, 0, 1, "H3069 OK", {}, 97, {}},
        ReplyCase{"NmsFitsVhf", 0, 1, 0, 2, "H3069 OK HR7KNMS+", {}, 0, {}},
        ReplyCase{"BothIdsFailVhf", 0, 1, 0, 2, "HR7KVHF+ HR7KUHF+", {}, 97, {}},
        ReplyCase{"UhfIdFailsVhf", 0, 1, 0, 2, "HR7KUHF+", {}, 97, {}},
        ReplyCase{"BandZeroNeedsBoth", 0, 1, 0, 0, "HR7KVHF+ HR7KUHF+", {}, 0, {}},
        ReplyCase{"BandZeroWithOne", 0, 1, 0, 0, "HR7KUHF+", {}, 97, {}},
        // Plain images without model identifiers need the H8/3069 marker.
        ReplyCase{"H3069Marker", 0, 0, 0, 1, "H3069 OK", {}, 0, {}},
        ReplyCase{"NoH3069Marker", 0, 0, 0, 1, "HR7KUHF+", {}, 97, {}},
        ReplyCase{"FlashOkWithoutMarker", 0, 0, 0, 1, "FLASH OK", {}, 85, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunOnFake, NoReplyEndsWithOneAfterOneReadOfThreeHundredMs) {
  standardJob();
  modem_.replyPieces = {};
  const std::uint64_t start = api_.now();
  EXPECT_EQ(run(), 1);
  // 1600 ms settling, 500 ms before the read, one read of 300 ms, and nothing more.
  EXPECT_GE(api_.now() - start, 2400u);
  EXPECT_LT(api_.now() - start, 2450u);
  EXPECT_TRUE(boxes_.boxes().empty());
}

TEST_F(RunOnFake, ReplyStartingWithZeroByteCountsAsEmpty) {
  standardJob();
  modem_.replyPieces = {std::string("\0H3069 OK HR7KUHF+ CRYPTUHF", 27)};
  EXPECT_EQ(run(), 1);
}

TEST_F(RunOnFake, ReplyInPiecesIsCollectedWhileGapsStayBelowTheReadLimit) {
  standardJob();
  // The first piece arrives inside the first read, the others straddle the further reads.
  modem_.replyPieces = {"H3069 OK ", "HR7KUHF+ ", "CRYPT", "UHF\r\n"};
  modem_.firstDelayMs = 700;
  modem_.gapMs = 180;
  EXPECT_EQ(run(), 0);
}

TEST_F(RunOnFake, BytesAfterALongGapAreNotPartOfTheReply) {
  standardJob();
  modem_.replyPieces = {"H3069 OK HR7KUHF+ ", "CRYPTUHF\r\n"};
  modem_.firstDelayMs = 700;
  modem_.gapMs = 600;
  EXPECT_EQ(run(), 97);
}

TEST_F(RunOnFake, ReplyIsCutAt2047Bytes) {
  standardJob();
  modem_.replyPieces = {std::string(2040, '.') + "CRYPTUHF"};
  EXPECT_EQ(run(), 97);
  modem_.replyPieces = {std::string(2039, '.') + "CRYPTUHF"};
  modem_.frames.clear();
  EXPECT_EQ(run(), 0);
}

TEST_F(RunOnFake, ReplyFillsItsBufferAcrossSeveralReads) {
  standardJob();
  // Three pieces, each inside a further read, that end exactly at the 2,047th byte.
  modem_.replyPieces = {std::string(900, '.'), std::string(900, '.'),
                        std::string(239, '.') + "CRYPTUHF"};
  modem_.firstDelayMs = 700;
  modem_.gapMs = 150;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(job_.facts.modemReply.size(), 2047u);
  // One byte more and the last piece's end falls outside the buffer.
  modem_.replyPieces.back().insert(0, ".");
  modem_.frames.clear();
  EXPECT_EQ(run(), 97);
  EXPECT_EQ(job_.facts.modemReply.size(), 2047u);
}

TEST_F(RunOnFake, ReplyTextEndsAtANulByte) {
  standardJob();
  modem_.replyPieces = {std::string("H3069 OK HR7KUHF+ \0CRYPTUHF\r\n", 30)};
  EXPECT_EQ(run(), 97);
  EXPECT_EQ(job_.facts.modemReply, "H3069 OK HR7KUHF+ ");
}

// --- The run driver ---

TEST_F(RunOnFake, PortThatDoesNotOpenGives48AndPostsNothing) {
  standardJob();
  api_.failCall("CreateFile");
  EXPECT_EQ(run(), 48);
  EXPECT_TRUE(initBar_.posts().empty());
  EXPECT_TRUE(progBar_.posts().empty());
  EXPECT_TRUE(dialog_.posts().empty());
}

TEST_F(RunOnFake, CancelBeforeTheCheckGives98WithStepOneOnlyAndNothingSent) {
  standardJob();
  job_.cancelRequested = 1;
  EXPECT_EQ(run(), 98);
  EXPECT_EQ(initSteps(), (std::vector<std::uintptr_t>{1}));
  EXPECT_TRUE(api_.written().empty());
  EXPECT_TRUE(dialog_.posts().empty());
}

TEST_F(RunOnFake, WithoutIdentificationTheSyncComesFirst) {
  api_.pushInput("stale bytes");
  setPayload(132);
  EXPECT_EQ(run(), 0);
  ASSERT_FALSE(modem_.frames.empty());
  EXPECT_EQ(modem_.frames.front(), Bytes{0x05});
  EXPECT_EQ(initSteps(), (std::vector<std::uintptr_t>{1, 2, 3, 4, 5, 21, 22}));
  EXPECT_EQ(dialog_.posts(), (std::vector<platform::MessageRecorder::Post>{{WM_CANCEL_OFF, 0, 0}}));
}

TEST_F(RunOnFake, FullImageErasesBlocksZeroToThirteenAndProgramsEveryByte) {
  standardJob();
  setPayload(339772);
  EXPECT_EQ(run(), 0);

  std::vector<std::uintptr_t> expected{1, 2, 2, 3, 4};
  for (std::uintptr_t step = 5; step <= 18; ++step) expected.push_back(step);
  expected.insert(expected.end(), {21, 22});
  EXPECT_EQ(initSteps(), expected);

  std::vector<Bytes> erase;
  for (const Bytes& frame : modem_.frames)
    if (frame[0] == 'X') erase.push_back(frame);
  ASSERT_EQ(erase.size(), 15u);
  EXPECT_EQ(erase.front(), (Bytes{0x58, 0x01, 0x00, 0xA7}));
  EXPECT_EQ(erase[13][2], 13);
  EXPECT_EQ(erase.back(), (Bytes{0x58, 0x01, 0xFF, 0xA8}));

  EXPECT_EQ(framesStartingWith('P'), 2575u);
  EXPECT_EQ(modem_.programmed, payload_);
  const auto positions = progBar_.values(PBM_SETPOS);
  ASSERT_EQ(positions.size(), 2575u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 339772u);
  EXPECT_EQ(job_.bytesProgrammed, 339772u);
  EXPECT_EQ(job_.sendCursor, payload_.data() + payload_.size());
}

TEST_F(RunOnFake, SecondRunOnTheSameRecordStartsFromThePayloadAgain) {
  setPayload(264);
  EXPECT_EQ(run(), 0);
  modem_.programmed.clear();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(modem_.programmed, payload_);
}

struct PacketCase {
  std::uint32_t length;
  std::size_t eraseFrames;  // block frames, without the end of erasure
  std::size_t fullPackets;
  std::size_t shortPackets;
};

class PacketSizes : public RunOnFake, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(PacketSizes, ErasesAndSendsExactlyThePayload) {
  setPayload(GetParam().length);
  EXPECT_EQ(run(), 0);
  std::size_t erase = 0, full = 0, shortOnes = 0;
  for (const Bytes& frame : modem_.frames) {
    erase += frame[0] == 'X' && frame[2] != 0xFF;
    full += frame[0] == 'P' && frame.size() == 134;
    shortOnes += frame[0] == 'P' && frame.size() == 6;
  }
  EXPECT_EQ(erase, GetParam().eraseFrames);
  EXPECT_EQ(full, GetParam().fullPackets);
  EXPECT_EQ(shortOnes, GetParam().shortPackets);
  EXPECT_EQ(modem_.programmed, payload_);
}

INSTANTIATE_TEST_SUITE_P(Lengths, PacketSizes,
                         ::testing::Values(PacketCase{4, 1, 0, 1}, PacketCase{8, 1, 0, 2},
                                           PacketCase{4096, 1, 31, 1}, PacketCase{4100, 2, 31, 2},
                                           PacketCase{132 * 40, 2, 40, 0},
                                           PacketCase{132 * 40 + 8, 2, 40, 2},
                                           PacketCase{524172, 16, 3971, 0}));

TEST_F(RunOnFake, PayloadsThePacketsCannotCoverAreRefusedBeforeOpening) {
  struct Refusal {
    std::uint32_t length;
    int code;
  };
  for (const Refusal r :
       {Refusal{0, 43}, Refusal{4097, 43}, Refusal{133, 43}, Refusal{524288 + 132, 18}}) {
    setPayload(r.length);
    EXPECT_EQ(run(), r.code) << r.length;
  }
  setPayload(4);
  job_.payload = nullptr;
  EXPECT_EQ(run(), 43);
  EXPECT_EQ(api_.countOf("CreateFile"), 0u);
  EXPECT_TRUE(initBar_.posts().empty());
}

// --- The loader's answers ---

struct SyncCase {
  int ackAtEnq;
  int expected;
  std::size_t enqSent;
};

class Sync : public RunOnFake, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(Sync, AckMustAnswerOneOfTheFirst48Enq) {
  modem_.ackAtEnq = GetParam().ackAtEnq;
  EXPECT_EQ(run(), GetParam().expected);
  EXPECT_EQ(framesStartingWith(0x05), GetParam().enqSent);
}

INSTANTIATE_TEST_SUITE_P(EnqCounts, Sync,
                         ::testing::Values(SyncCase{1, 0, 1}, SyncCase{48, 0, 48},
                                           SyncCase{49, 8, 49}, SyncCase{50, 8, 50},
                                           SyncCase{0, 8, 50}));

// A loader whose ACK comes 5 ms after each ENQ is sent three ENQs before the first ACK arrives, and
// still owes two ACKs when the sync is made. Those are read before 'H', so that each frame is
// judged by its own answer: a refused 'H' ends the run with its status, and a good run programs
// the payload with every answer in step.
// Noise right behind the sync's ACK pays off nothing that is owed: it is counted as stray and the
// owed ACKs are still read.
TEST_F(RunOnFake, AcksStillOwedForFurtherEnqAreDiscardedBeforeH) {
  struct Case {
    std::uint8_t fastReplies;
    Bytes answerToH;
    int expected;
    Bytes noise;
  };
  setPayload(4100);
  modem_.enqAnswerDelayMs = 5;
  for (const Case& c :
       {Case{0, {0x80}, -128, {}}, Case{1, {0x80}, -128, {}}, Case{0, {0x06}, 0, {}},
        Case{1, {0x06}, 0, {}}, Case{0, {0x80}, -128, {0xFF}}, Case{1, {0x80}, -128, {0xFF}},
        Case{1, {0x80}, -128, {0xFF, 0x15, 0xFF}}, Case{1, {0x06}, 0, {0xFF}}}) {
    const std::string label = "fast " + std::to_string(c.fastReplies) + ", answer to 'H' " +
                              std::to_string(c.answerToH[0]) + ", noise bytes " +
                              std::to_string(c.noise.size());
    job_.fastReplies = c.fastReplies;
    modem_.answerToEraseSelect = c.answerToH;
    modem_.noiseAfterSyncAck = c.noise;
    modem_.newRun();
    modem_.frames.clear();
    modem_.frameTimes.clear();
    modem_.programmed.clear();

    EXPECT_EQ(run(), c.expected) << label;
    EXPECT_EQ(framesStartingWith(0x05), 3u) << label;
    std::size_t h = 0;
    while (h < modem_.frames.size() && modem_.frames[h] != Bytes{'H'}) ++h;
    ASSERT_LT(h, modem_.frames.size()) << label;
    ASSERT_GT(h, 0u) << label;
    // 'H' goes out only after the ACK owed for the last ENQ has come.
    EXPECT_GE(modem_.frameTimes[h], modem_.frameTimes[h - 1] + modem_.enqAnswerDelayMs) << label;
    EXPECT_EQ(job_.facts.strayBytes, static_cast<int>(c.noise.size())) << label;
    if (c.expected == 0)
      EXPECT_EQ(modem_.programmed, payload_) << label;
    else
      EXPECT_EQ(framesStartingWith('X'), 0u) << label;
  }
}

struct RefusalCase {
  const char* name;
  void (*setUp)(testing::FakeModem&);
  int expected;
  bool drained;
};

class LoaderRefusal : public RunOnFake, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(LoaderRefusal, EndsWithTheStatusAndDrainsOnlyAfterProgrammingBegan) {
  setPayload(4100);
  GetParam().setUp(modem_);
  EXPECT_EQ(run(), GetParam().expected);
  ASSERT_TRUE(modem_.refusedAt.has_value());
  // A drain reads the modem's late bytes and then waits for 100 ms of quiet.
  const std::uint64_t afterRefusal = api_.now() - *modem_.refusedAt;
  if (GetParam().drained)
    EXPECT_GE(afterRefusal, 130u);
  else
    EXPECT_LT(afterRefusal, 60u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LoaderRefusal,
    ::testing::Values(
        RefusalCase{"EraseSelectStatus", [](auto& m) { m.answerToEraseSelect = {0x24}; }, 36,
                    false},
        RefusalCase{"BlockNumberError", [](auto& m) { m.answerToBlock[1] = {0x29}; }, 41, false},
        RefusalCase{"HighStatusIsNegative", [](auto& m) { m.answerToBlock[0] = {0x80}; }, -128,
                    false},
        RefusalCase{"EraseEndStatus", [](auto& m) { m.answerToEraseEnd = {0x52}; }, 82, false},
        RefusalCase{"ProgramSelectStatus", [](auto& m) { m.answerToProgramSelect = {0x54}; }, 84,
                    true},
        RefusalCase{"PacketNak", [](auto& m) { m.answerToPacket[3] = {0x15}; }, 100, true},
        RefusalCase{"PacketOtherByte", [](auto& m) { m.answerToPacket[0] = {0x29}; }, 100, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SilenceCase {
  const char* name;
  void (*setUp)(testing::FakeModem&);
  int expected;
};

class LoaderSilence : public RunOnFake, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(LoaderSilence, GivesUpAfterAThousandEmptyPolls) {
  setPayload(4);
  GetParam().setUp(modem_);
  const std::uint64_t start = api_.now();
  EXPECT_EQ(run(), GetParam().expected);
  EXPECT_GE(api_.now() - start, 10000u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, LoaderSilence,
    ::testing::Values(
        SilenceCase{"EraseSelect", [](auto& m) { m.answerToEraseSelect = {}; }, 3},
        SilenceCase{"Block", [](auto& m) { m.answerToBlock[0] = {}; }, 6},
        SilenceCase{"EraseEnd", [](auto& m) { m.answerToEraseEnd = {}; }, 6},
        SilenceCase{"ProgramSelect", [](auto& m) { m.answerToProgramSelect = {}; }, 3},
        SilenceCase{"Packet", [](auto& m) { m.answerToPacket[0] = {}; }, 100},
        // A zero byte where a status belongs is no answer, never a success.
        SilenceCase{"ZeroAfterEraseSelect", [](auto& m) { m.answerToEraseSelect = {0x00}; }, 3},
        SilenceCase{"ZeroAfterBlock", [](auto& m) { m.answerToBlock[0] = {0x00}; }, 6},
        SilenceCase{"ZeroAfterProgramSelect", [](auto& m) { m.answerToProgramSelect = {0x00}; },
                    3}),
    [](const auto& info) { return std::string(info.param.name); });

struct SpeedCase {
  std::int32_t selector;
  std::uint32_t baud;
};

class DownloadSpeed : public RunOnFake, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(DownloadSpeed, SelectorSetsTheLineBeforeTheSync) {
  job_.speedSelector = GetParam().selector;
  EXPECT_EQ(run(), 0);
  // The speed of the line is the one the last SetCommState before the first ENQ applied.
  std::uint32_t baud = 0;
  for (const auto& call : api_.calls()) {
    if (call.name == "SetCommState") baud = call.dcb.BaudRate;
    if (call.name == "WriteFile" && call.bytes == Bytes{0x05}) break;
  }
  EXPECT_EQ(baud, GetParam().baud);
}

INSTANTIATE_TEST_SUITE_P(Selectors, DownloadSpeed,
                         ::testing::Values(SpeedCase{0, 38400}, SpeedCase{1, 115200},
                                           SpeedCase{2, 9600}, SpeedCase{5, 9600}));

// --- Closing the port ---

struct EndingCase {
  const char* name;
  void (*setUp)(testing::FakeModem&, CMassFlash_3069&);
  int expected;
};

class Ending : public RunOnFake, public ::testing::WithParamInterface<EndingCase> {};

// The link's destructor would close a forgotten port too, but without discarding the queues: every
// ending must go through the run's own close, which discards input, then output, then closes.
TEST_P(Ending, DiscardsBothQueuesThenClosesTheDevice) {
  standardJob();
  setPayload(264);
  GetParam().setUp(modem_, job_);
  EXPECT_EQ(run(), GetParam().expected);

  std::vector<std::string> tail;
  bool purging = false;
  for (const auto& call : api_.calls()) {
    if (call.name == "PurgeComm") purging = true;
    if (!purging) continue;
    if (call.name == "PurgeComm")
      tail.push_back(call.value == platform::PURGE_RXCLEAR   ? "purge input"
                     : call.value == platform::PURGE_TXCLEAR ? "purge output"
                                                             : "purge other");
    else if (call.name == "CloseHandle" && call.handle == platform::FakeSerialApi::kDeviceHandle)
      tail.push_back("close device");
    else if (call.name == "ReadFile" || call.name == "WriteFile")
      tail.push_back(call.name);
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"purge input", "purge output", "close device"}));
}

INSTANTIATE_TEST_SUITE_P(
    Endings, Ending,
    ::testing::Values(
        EndingCase{"Success", [](auto&, auto&) {}, 0},
        EndingCase{"Cancelled", [](auto&, auto& job) { job.cancelRequested = 1; }, 98},
        EndingCase{"NoReply", [](auto& m, auto&) { m.replyPieces = {}; }, 1},
        EndingCase{"WrongBand", [](auto& m, auto&) { m.replyPieces = {"H3069 OK HR7KVHF+"}; }, 97},
        EndingCase{"NoSync", [](auto& m, auto&) { m.ackAtEnq = 0; }, 8},
        EndingCase{"EraseStatus", [](auto& m, auto&) { m.answerToBlock[0] = {0x51}; }, 81},
        EndingCase{"PacketRefused", [](auto& m, auto&) { m.answerToPacket[1] = {0x15}; }, 100}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Stale input and the fixed waits, on the virtual clock ---

// One log of the posts to the run's three windows, each stamped with the virtual time, so that
// the order across windows and the waits between posts and writes can be read.
class PostLog {
 public:
  struct Entry {
    std::string window;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::uint64_t at;
  };

  class Window : public platform::MessageReceiver {
   public:
    Window(PostLog& log, std::string name) : log_(log), name_(std::move(name)) {}
    void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t) override {
      log_.entries.push_back({name_, message, wParam, log_.api_.now()});
    }

   private:
    PostLog& log_;
    std::string name_;
  };

  explicit PostLog(platform::FakeSerialApi& api) : api_(api) {}

  // The first entry for the window and message (and step, for the init bar).
  const Entry* find(const std::string& window, std::uint32_t message,
                    std::optional<std::uintptr_t> wParam = {}) const {
    for (const Entry& e : entries)
      if (e.window == window && e.message == message && (!wParam || e.wParam == *wParam)) return &e;
    return nullptr;
  }

  std::vector<Entry> entries;
  Window initBar{*this, "init"}, progBar{*this, "prog"}, dialog{*this, "dialog"};

 private:
  platform::FakeSerialApi& api_;
};

class RunTiming : public RunOnFake {
 protected:
  RunTiming() {
    job_.initBarWindow = &posts_.initBar;
    job_.progBarWindow = &posts_.progBar;
    job_.dialogWindow = &posts_.dialog;
  }

  // Virtual time of the first write that starts with `first`.
  std::uint64_t firstWriteOf(std::uint8_t first) const {
    for (std::size_t i = 0; i < modem_.frames.size(); ++i)
      if (!modem_.frames[i].empty() && modem_.frames[i][0] == first) return modem_.frameTimes[i];
    ADD_FAILURE() << "no frame starting with " << int{first};
    return 0;
  }

  std::uint64_t cancelOffAt() const {
    const PostLog::Entry* e = posts_.find("dialog", WM_CANCEL_OFF);
    EXPECT_NE(e, nullptr);
    return e != nullptr ? e->at : 0;
  }

  PostLog posts_{api_};
};

TEST_F(RunTiming, StaleInputIsDrainedBeforeTheRequest) {
  standardJob();
  // A reply left over from an earlier request, and a modem that answers nothing now: only the
  // stale bytes could make identification pass.
  api_.pushInput("H3069 OK HR7KUHF+ CRYPTUHF\r\n");
  modem_.replyPieces = {};
  EXPECT_EQ(run(), 1);
  ASSERT_FALSE(modem_.frames.empty());
  EXPECT_EQ(modem_.unreadAtFrame.front(), 0u);
}

struct DrainCase {
  const char* name;
  std::vector<std::uint64_t> arrivals;  // ms after the settling, one byte each
  std::uint64_t requestAfterMs;         // when the request is written
};

class StaleDrain : public RunTiming, public ::testing::WithParamInterface<DrainCase> {};

// The drain reads until a read comes back empty, pausing 5 ms after each read that found bytes.
TEST_P(StaleDrain, PausesFiveMsBetweenReadsThatFindBytes) {
  standardJob();
  const std::uint64_t settled = api_.now() + 1600;
  for (const std::uint64_t at : GetParam().arrivals) api_.pushInputAt(settled + at, "s");
  run();
  const PostLog::Entry* checked = posts_.find("init", PBM_SETPOS, 2);
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(checked->at, settled);
  EXPECT_EQ(firstWriteOf('M') - settled, GetParam().requestAfterMs);
}

INSTANTIATE_TEST_SUITE_P(Arrivals, StaleDrain,
                         ::testing::Values(DrainCase{"Nothing", {}, 0},
                                           DrainCase{"OneByte", {0}, 5},
                                           DrainCase{"ArrivingWithinEachPause", {0, 4, 8}, 15},
                                           DrainCase{"ArrivingAfterThePause", {0, 6}, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTiming, WaitsAroundIdentificationAndBeforeTheSync) {
  standardJob();
  EXPECT_EQ(run(), 0);
  const std::uint64_t request = firstWriteOf('M');
  // 500 ms before reading, a read of 300 ms, a pause of 50 ms and a further read of 200 ms that
  // brings nothing; then 50 ms after identification before the download is announced, and
  // 100 ms after that before the first ENQ.
  EXPECT_EQ(cancelOffAt() - request, 1100u);
  EXPECT_EQ(firstWriteOf(0x05) - cancelOffAt(), 100u);
}

TEST_F(RunTiming, WithoutIdentificationTheDownloadIsAnnouncedRightAfterTheDrain) {
  EXPECT_EQ(run(), 0);
  const PostLog::Entry* checked = posts_.find("init", PBM_SETPOS, 2);
  ASSERT_NE(checked, nullptr);
  EXPECT_EQ(cancelOffAt(), checked->at);
  EXPECT_EQ(firstWriteOf(0x05) - cancelOffAt(), 100u);
}

TEST_F(RunTiming, StepThreeThenCancelOffThenStepFourAcrossWindows) {
  standardJob();
  EXPECT_EQ(run(), 0);
  std::vector<std::string> order;
  for (const PostLog::Entry& e : posts_.entries) {
    if (e.window == "init" && (e.wParam == 3 || e.wParam == 4))
      order.push_back("step " + std::to_string(e.wParam));
    if (e.window == "dialog") order.push_back("cancel off " + std::to_string(e.message));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"step 3", "cancel off 1225", "step 4"}));
}

TEST_F(RunTiming, EachEnqWaitsTwoMsForItsAck) {
  modem_.ackAtEnq = 0;
  EXPECT_EQ(run(), 8);
  std::vector<std::uint64_t> enqTimes;
  for (std::size_t i = 0; i < modem_.frames.size(); ++i)
    if (modem_.frames[i] == Bytes{0x05}) enqTimes.push_back(modem_.frameTimes[i]);
  ASSERT_EQ(enqTimes.size(), 50u);
  for (std::size_t i = 1; i < enqTimes.size(); ++i)
    EXPECT_EQ(enqTimes[i] - enqTimes[i - 1], 2u) << "ENQ " << i + 1;
}

TEST_F(RunTiming, AnAckIsTakenUntilTheSecondMsOfTheEnqRead) {
  struct Case {
    std::uint64_t ackAfterMs;  // after the first ENQ
    std::size_t enqSent;
  };
  for (const Case c : {Case{2, 1}, Case{3, 2}}) {
    bool scheduled = false;
    api_.onWrite([&](std::span<const std::uint8_t> bytes) {
      if (bytes.size() == 1 && bytes[0] == 0x05 && !scheduled) {
        scheduled = true;
        api_.pushInputAt(api_.now() + c.ackAfterMs, Bytes{0x06});
      }
    });
    api_.clearCalls();
    run();  // the loader says nothing after the ACK, so the run ends at 'H'
    std::size_t enq = 0;
    for (const auto& call : api_.callsNamed("WriteFile")) enq += call.bytes == Bytes{0x05};
    EXPECT_EQ(enq, c.enqSent) << "ACK " << c.ackAfterMs << " ms after the ENQ";
  }
}

TEST_F(RunTiming, ASilentLoaderIsGivenUpAfterAThousandEmptyReadsOfTenMs) {
  setPayload(4);
  modem_.answerToEraseSelect = {};
  EXPECT_EQ(run(), 3);
  EXPECT_EQ(api_.now() - firstWriteOf('H'), 10000u);
}

// A reply is read up to its cap (1023 bytes after a command, 100 after a packet); what lies beyond
// waits when the next frame is due and cannot answer it. A few ACKs there are dropped and counted;
// more than 16 are a babbling line, and the run ends before the next frame goes out.
struct CapCase {
  const char* name;
  bool packet;
  std::size_t answerBytes;
  int expected;
  std::size_t packetsSent;
};

class ReplyCapLeftover : public RunTiming, public ::testing::WithParamInterface<CapCase> {};

TEST_P(ReplyCapLeftover, CannotAnswerTheNextFrame) {
  const CapCase& c = GetParam();
  setPayload(8);
  if (c.packet)
    modem_.answerToPacket[0] = Bytes(c.answerBytes, 0x06);
  else
    modem_.answerToEraseSelect = Bytes(c.answerBytes, 0x06);
  EXPECT_EQ(run(), c.expected);
  EXPECT_EQ(job_.facts.earlyBytes, c.expected == 0 ? 10 : 17);
  EXPECT_EQ(job_.facts.outOfStep, c.expected != 0);
  EXPECT_EQ(framesStartingWith('X'), c.packet || c.expected == 0 ? 2u : 0u);
  EXPECT_EQ(framesStartingWith('P'), c.packetsSent);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyCapLeftover,
                         ::testing::Values(CapCase{"CommandTenOver", false, 1023 + 10, 0, 2},
                                           CapCase{"CommandBabbles", false, 1100, 6, 0},
                                           CapCase{"PacketTenOver", true, 100 + 10, 0, 2},
                                           CapCase{"PacketBabbles", true, 150, 100, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTiming, AReplyThatKeepsComingIsReadThirtyFiveTimesMore) {
  standardJob();
  // The modem babbles every 100 ms for far longer than the reply is read: each further read of
  // 200 ms finds something, so only the cap of 35 ends the reading.
  modem_.replyPieces = {"H3069 OK HR7KUHF+ CRYPTUHF\r\n"};
  for (int i = 0; i < 120; ++i) modem_.replyPieces.push_back(".");
  modem_.gapMs = 100;
  run();
  // 500 + 300, then 35 times 50 + 200, then the 50 ms after identification.
  EXPECT_EQ(cancelOffAt() - firstWriteOf('M'), 500u + 300u + 35u * 250u + 50u);
}

}  // namespace
}  // namespace r7k
