/*
 * Drives a ModemSimulator over a pseudo-terminal with PtyClient, the way the flashing tool would,
 * and checks both what comes back on the line and the report the simulator keeps. The download
 * helper plays a whole session (sync, erase, program) and records each frame's answer, so a fault
 * set in SimulatorOptions shows up as the last step. Tests wait for the simulator's own thread
 * through waitUntilDone, waitForRuns, report polling or eventually, each with a bound. The last
 * groups run the built program as a child process to check its help, version, ports folder rules,
 * SIGINT handling and JSON report.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "job/flash_blocks.h"
#include "platform/testing/temp_ports_folder.h"
#include "sim/modem_simulator.h"
#include "sim_test_support.h"

// The process environment, copied into the spawned simulator's environment with R7K_PORTS_DIR
// replaced.
extern char** environ;

namespace r7k::sim::test {
namespace {

// One frame of a scripted download: a short name for messages and the byte that answered it, or
// nullopt when none came within the exchange timeout.
struct Step {
  std::string frame;
  std::optional<std::uint8_t> reply;
};

// The tool's side of a whole download after the request: sync, erase as many blocks as the payload
// needs, end of erasure, 'C', packets of 132 bytes while at least 10 remain, then of 4. Stops at
// the first answer that is not ACK and returns what every frame got.
// Each ENQ waits long for its ACK, and ACKs still owed for earlier ENQs are read before 'H': an
// ACK that a busy machine delivers late must not become the answer to a later frame.
std::vector<Step> download(PtyClient& c, const Bytes& payload, speed_t speed = B38400) {
  std::vector<Step> steps;
  c.setSpeed(speed);
  std::optional<std::uint8_t> ack;
  // Up to 50 ENQs of 250 ms each, so a loader that never answers ends the sync after about 12.5 s;
  // every attempt is recorded, so with ackAfterEnq = 3 the steps start with two unanswered ENQs.
  for (int i = 0; i < 50 && ack != kAck; ++i) {
    ack = c.exchange({kEnq}, 250);
    steps.push_back({"ENQ", ack});
  }
  // Without an ACK the steps end in the last ENQ, which the tests read as the frame where the
  // session stopped.
  if (ack != kAck) return steps;
  c.readUntilQuiet(100, 2000);
  // Records each frame with its answer and tells the caller whether it was ACK, so every later
  // frame is skipped after the first refusal or silence.
  auto step = [&](const std::string& name, const Bytes& frame) {
    steps.push_back({name, c.exchange(frame)});
    return steps.back().reply == kAck;
  };
  if (!step("H", {kSelectErase})) return steps;
  std::uint64_t covered = 0;
  // Erases blocks from 0 until their summed sizes cover the payload; 5288 bytes leads to blocks 0
  // and 1, as the healthy test expects.
  for (std::uint8_t block = 0; covered < payload.size(); ++block) {
    if (!step("erase " + std::to_string(block), eraseFrame(block))) return steps;
    covered += flashBlockSizes[block];
  }
  if (!step("erase end", eraseFrame(kEndOfErasure))) return steps;
  if (!step("C", {kSelectProgram})) return steps;
  std::size_t sent = 0;
  for (int packet = 0; sent < payload.size(); ++packet) {
    // Full packets of 132 bytes while 10 or more remain, then 4-byte packets: the payloads in
    // these tests are whole packets plus 4 or 8 bytes, so 5288 bytes gives 40 full packets and two
    // short ones, packets 0 to 41.
    const std::size_t size = payload.size() - sent < 10 ? kShortPacketData : kFullPacketData;
    const Bytes data(payload.begin() + static_cast<long>(sent),
                     payload.begin() + static_cast<long>(sent + size));
    sent += size;
    if (!step("packet " + std::to_string(packet), packetFrame(data))) return steps;
  }
  return steps;
}

// --- the firmware
// ---------------------------------------------------------------------------------

TEST(Firmware, AnswersRequestWithDefaultUhfCryptoReply) {
  // Fast options skip wire delays and expect no particular payload, so only the line and the
  // counters are checked.
  ModemSimulator sim(fastOptions());
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  EXPECT_EQ(identify(c), "H3069 OK HR7KUHF+ CRYPTUHF\r\n");
  const auto r = sim.report();
  EXPECT_EQ(r.frames.requests, 1);
  EXPECT_TRUE(r.reached(Phase::Reply));
  // The first recorded phase carries 9600 bit/s, the speed the request is made at.
  EXPECT_EQ(r.phases.front().baud, 9600u);
}

TEST(Firmware, ReplyComesInPiecesWithTheGivenGaps) {
  auto o = fastOptions();
  o.replyPieces = {5, 10};
  o.replyGapsMs = {150, 250};
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  // Lower bounds from before the request, which a late wake-up of this test can only lengthen:
  // the second piece cannot come before 150 ms, the third before 150 + 250 ms.
  const auto asked = Clock::now();
  c.write(bytesOf("MJDUHFV"));
  // read returns as soon as its count has come, so each piece is taken whole and the next read
  // starts its own wait.
  const Bytes first = c.read(5, 1000);
  const Bytes second = c.read(10, 1000);
  const auto secondAt = Clock::now();
  const Bytes third = c.readUntilQuiet(400, 2000);
  const auto quietAt = Clock::now();
  EXPECT_EQ(std::string(first.begin(), first.end()), "H3069");
  EXPECT_EQ(std::string(second.begin(), second.end()), " OK HR7KUH");
  // The 28-byte reply is cut after 5 bytes and 10 more, which leaves 13 bytes for the third piece.
  EXPECT_EQ(std::string(third.begin(), third.end()), "F+ CRYPTUHF\r\n");
  using std::chrono::milliseconds;
  EXPECT_GE(secondAt - asked, milliseconds(150));
  // The read of the third piece ends after 400 ms of quiet.
  EXPECT_GE(quietAt - asked, milliseconds(150 + 250 + 400));
}

class ReplyVariants : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(ReplyVariants, EachVariantAnswersItsText) {
  // Each name must be known to replyVariantByName; the variant's text goes into the options as the
  // reply, and the test checks the bytes that come back.
  const auto variant = replyVariantByName(GetParam().first);
  ASSERT_TRUE(variant);
  auto o = fastOptions();
  o.reply = replyText(*variant);
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  EXPECT_EQ(identify(c), GetParam().second);
}

// wrong-band answers with the VHF text, the same bytes as vhf.
INSTANTIATE_TEST_SUITE_P(
    Sim, ReplyVariants,
    ::testing::Values(std::pair{"uhf", "H3069 OK HR7KUHF+ CRYPTUHF\r\n"},
                      std::pair{"vhf", "H3069 OK HR7KVHF+ CRYPTVHF\r\n"},
                      std::pair{"wrong-band", "H3069 OK HR7KVHF+ CRYPTVHF\r\n"},
                      std::pair{"no-crypto", "H3069 OK HR7KUHF+\r\n"},
                      std::pair{"nms", "H3069 OK HR7KNMS+\r\n"},
                      std::pair{"flash-ok", "FLASH OK\r\n"},
                      std::pair{"flash-ok-crypt", "FLASH OK CRYPTUHF\r\n"},
                      std::pair{"both-bands", "H3069 OK HR7KUHF+ HR7KVHF+\r\n"},
                      std::pair{"no-model", "H3069 OK\r\n"}));

TEST(Firmware, SilentModemAndNoReplyFaultSendNothing) {
  // Two ways to say nothing: a silent modem and a modem told not to reply to the request; both
  // still count the request.
  for (const bool silent : {true, false}) {
    auto o = fastOptions();
    o.silent = silent;
    o.noReplyToRequest = !silent;
    ModemSimulator sim(o);
    sim.start();
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    EXPECT_EQ(identify(c), "");
    EXPECT_EQ(sim.report().frames.requests, 1);
  }
}

TEST(Firmware, NoiseAtTheRequestPrecedesTheReply) {
  auto o = fastOptions();
  // Six noise bytes at the request point arrive before the reply, so the reply is the UHF text
  // after the first six bytes, and one fault is reported.
  o.noise = {{{FaultEvent::Request, 0}, 6}};
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  const std::string reply = identify(c);
  ASSERT_EQ(reply.size(), 6 + replyText(ReplyVariant::Uhf).size());
  EXPECT_EQ(reply.substr(6), replyText(ReplyVariant::Uhf));
  ASSERT_EQ(sim.report().faults.size(), 1u);
}

// --- the loader
// -----------------------------------------------------------------------------------

TEST(Loader, HealthyRunStoresExactlyWhatWasSent) {
  const Bytes payload = makePayload(132 * 40 + 8);  // 5288 bytes: two blocks, two short packets
  auto o = fastOptions();
  o.expectedPayload = payload;
  ModemSimulator sim(o);
  sim.start();
  {
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    ASSERT_EQ(identify(c), replyText(ReplyVariant::Uhf));
    const auto steps = download(c, payload);
    ASSERT_FALSE(steps.empty());
    // 42 packets are numbered from 0, so the last step is packet 41 and it must be ACKed.
    EXPECT_EQ(steps.back().frame, "packet 41");
    EXPECT_EQ(steps.back().reply, kAck);
  }
  // The client was closed at the end of the block above; that close is what ends the run, as the
  // end reason shows.
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto r = sim.report();
  EXPECT_TRUE(r.ended);
  EXPECT_EQ(r.endReason, "port closed by the tool");
  EXPECT_EQ(r.programmed, payload);
  EXPECT_TRUE(r.imageMatches);
  EXPECT_TRUE(r.violations.empty()) << toText(r);
  EXPECT_EQ(r.frames.eraseBlocks, 2);
  EXPECT_EQ(r.erasedBlocks, (std::vector<int>{0, 1}));
  EXPECT_EQ(r.frames.eraseEnd, 1);
  EXPECT_EQ(r.frames.packets, 40);
  EXPECT_EQ(r.frames.shortPackets, 2);
  // Every phase of a full session must be passed; a missing one prints its name.
  for (const Phase p : {Phase::Connected, Phase::Request, Phase::Reply, Phase::Loader,
                        Phase::Synced, Phase::EraseSelected, Phase::Erasing, Phase::EraseEnded,
                        Phase::ProgramSelected, Phase::Programming, Phase::Ended})
    EXPECT_TRUE(r.reached(p)) << phaseName(p);
  const auto synced = std::find_if(r.phases.begin(), r.phases.end(),
                                   [](const PhaseEntry& e) { return e.phase == Phase::Synced; });
  // The sync phase records 38400 bit/s, the speed download switched to.
  EXPECT_EQ(synced->baud, 38400u);
  // The JSON and text reports are searched for fragments, so their exact spelling and spacing
  // matter.
  const std::string json = sim.reportJson();
  EXPECT_NE(json.find("\"imageMatches\": true"), std::string::npos);
  EXPECT_NE(json.find("\"bytesProgrammed\": 5288"), std::string::npos);
  EXPECT_NE(sim.reportText().find("match"), std::string::npos);
}

TEST(Loader, ByDefaultTheEmbeddedPayloadIsExpected) {
  auto o = fastOptions();
  o.expectEmbeddedPayload = true;
  const auto payload = embeddedPayload();  // the small container: 4,620 bytes
  ASSERT_TRUE(payload);
  ASSERT_EQ(payload->size(), 4620u);
  ModemSimulator sim(o);
  sim.start();
  {
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    identify(c);
    const auto steps = download(c, *payload);
    // 4620 bytes is exactly 35 full packets, so no short packet follows and the last is packet 34.
    EXPECT_EQ(steps.back().frame, "packet 34");
  }
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto r = sim.report();
  EXPECT_EQ(r.expectedSize, 4620u);
  EXPECT_TRUE(r.imageMatches);
  EXPECT_EQ(r.erasedBlocks, (std::vector<int>{0, 1}));
}

TEST(Loader, ImageDifferentFromExpectedIsReported) {
  const Bytes payload = makePayload(132 * 2);
  auto o = fastOptions();
  // Same size, different seed: the test expects the image to differ from the expected one starting
  // at byte 0.
  o.expectedPayload = makePayload(132 * 2, 99);
  ModemSimulator sim(o);
  sim.start();
  {
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    identify(c);
    download(c, payload);
  }
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto r = sim.report();
  EXPECT_TRUE(r.expectedKnown);
  EXPECT_FALSE(r.imageMatches);
  EXPECT_EQ(r.firstMismatch, 0);
}

// One loader fault: configure sets it on fast options, and lastFrame and lastReply are where and
// how download must stop.
struct Scenario {
  const char* name;
  void (*configure)(SimulatorOptions&);
  const char* lastFrame;
  std::optional<std::uint8_t> lastReply;
};

class LoaderAnswers : public ::testing::TestWithParam<Scenario> {};

TEST_P(LoaderAnswers, FaultGivesItsAnswerToItsFrame) {
  auto o = fastOptions();
  GetParam().configure(o);
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  ASSERT_EQ(identify(c), replyText(ReplyVariant::Uhf));
  // 400 bytes make three full packets and one short one, so a healthy run ends ACKed at packet 3.
  const auto steps = download(c, makePayload(132 * 3 + 4));
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back().frame, GetParam().lastFrame);
  EXPECT_EQ(steps.back().reply, GetParam().lastReply);
  c.close();
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  // A configured fault is an answer the loader was told to give, not a protocol violation, so the
  // report must list none.
  EXPECT_TRUE(sim.report().violations.empty()) << sim.reportText();
}

// LoaderAnswer values read as silent then status: {false, 0x54} answers 0x54 and {true, 0} answers
// nothing; AckOnlyAfterThirdEnq still ends ACKed at packet 3 because download keeps sending ENQ.
INSTANTIATE_TEST_SUITE_P(
    Sim, LoaderAnswers,
    ::testing::Values(Scenario{"Healthy", [](SimulatorOptions&) {}, "packet 3", kAck},
                      Scenario{"StatusToH",
                               [](SimulatorOptions& o) {
                                 o.answerToEraseSelect = {false, 0x54};
                               },
                               "H", 0x54},
                      Scenario{"SilenceToH",
                               [](SimulatorOptions& o) {
                                 o.answerToEraseSelect = {true, 0};
                               },
                               "H", std::nullopt},
                      Scenario{"StatusToEraseBlock0",
                               [](SimulatorOptions& o) {
                                 o.faultBlock = 0;
                                 o.answerToFaultBlock = {false, 0x29};
                               },
                               "erase 0", 0x29},
                      Scenario{"StatusToEraseEnd",
                               [](SimulatorOptions& o) {
                                 o.answerToEraseEnd = {false, 0x80};
                               },
                               "erase end", 0x80},
                      Scenario{"StatusToC",
                               [](SimulatorOptions& o) {
                                 o.answerToProgramSelect = {false, 0x51};
                               },
                               "C", 0x51},
                      Scenario{"NakToPacket2", [](SimulatorOptions& o) { o.faultPacket = 2; },
                               "packet 2", kNak},
                      Scenario{"SilenceToPacket1",
                               [](SimulatorOptions& o) {
                                 o.faultPacket = 1;
                                 o.answerToFaultPacket = {true, 0};
                               },
                               "packet 1", std::nullopt},
                      Scenario{"AckOnlyAfterThirdEnq",
                               [](SimulatorOptions& o) { o.ackAfterEnq = 3; }, "packet 3", kAck}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Loader, AckOnlyAfterTheNthEnq) {
  auto o = fastOptions();
  o.ackAfterEnq = 4;
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  std::vector<std::optional<std::uint8_t>> replies;
  // Each ENQ waits 100 ms; the first three go unanswered, the fourth gets the ACK, and all four
  // are counted.
  for (int i = 0; i < 4; ++i) replies.push_back(c.exchange({kEnq}, 100));
  EXPECT_EQ(replies, (std::vector<std::optional<std::uint8_t>>{std::nullopt, std::nullopt,
                                                               std::nullopt, kAck}));
  EXPECT_EQ(sim.report().frames.enq, 4);
}

TEST(Loader, BadChecksumsAreViolationsAnsweredWithSumCheckError) {
  ModemSimulator sim(fastOptions());
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  ASSERT_EQ(c.exchange({kEnq}), kAck);
  ASSERT_EQ(c.exchange({kSelectErase}), kAck);
  // Erase frames written out byte by byte, as the violation text quotes them back; a wrong
  // checksum gets kStatusSumCheck, and the same frame with the right one is taken.
  EXPECT_EQ(c.exchange({0x58, 0x01, 0x00, 0xA6}), kStatusSumCheck);  // A7 would be right
  EXPECT_EQ(c.exchange({0x58, 0x01, 0x00, 0xA7}), kAck);
  EXPECT_EQ(c.exchange({0x58, 0x01, 0xFF, 0xA8}), kAck);
  EXPECT_EQ(c.exchange({kSelectProgram}), kAck);
  Bytes packet = packetFrame(makePayload(132));
  // Flipping the lowest bit of the checksum spoils it while leaving the data intact.
  packet.back() ^= 0x01;
  EXPECT_EQ(c.exchange(packet), kStatusSumCheck);
  EXPECT_EQ(c.exchange({0x50, 0x61, 0x62, 0x63, 0x64, 0x26}), kAck);  // "abcd", a short packet
  const auto r = sim.report();
  // Both bad frames are counted, and only the short packet's four bytes are stored.
  EXPECT_EQ(r.frames.badChecksums, 2);
  EXPECT_TRUE(hasViolation(r, "erase frame 58 01 00 A6: bad checksum")) << toText(r);
  EXPECT_TRUE(hasViolation(r, "data packet 0: bad checksum")) << toText(r);
  EXPECT_EQ(r.programmed, bytesOf("abcd"));
}

TEST(Loader, OrderOfCommandsAndBlocksIsChecked) {
  ModemSimulator sim(fastOptions());
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  ASSERT_EQ(c.exchange({kEnq}), kAck);
  EXPECT_EQ(c.exchange(eraseFrame(0)), kStatusSelection);     // erase before 'H'
  EXPECT_EQ(c.exchange({kSelectProgram}), kStatusSelection);  // 'C' before the erasure
  ASSERT_EQ(c.exchange({kSelectErase}), kAck);
  EXPECT_EQ(c.exchange(eraseFrame(1)), kStatusBlockNumber);                // block 1 before block 0
  EXPECT_EQ(c.exchange(packetFrame(makePayload(132))), kStatusSelection);  // data before 'C'
  EXPECT_EQ(c.exchange({0x7E}), kStatusCommand);
  ASSERT_EQ(c.exchange(eraseFrame(0)), kAck);
  ASSERT_EQ(c.exchange(eraseFrame(kEndOfErasure)), kAck);
  ASSERT_EQ(c.exchange({kSelectProgram}), kAck);
  const auto r = sim.report();
  // Five refusals above (the erase, 'C', block 1, the data and 0x7E) make five violations, and
  // nothing is programmed.
  EXPECT_EQ(r.violations.size(), 5u) << toText(r);
  EXPECT_TRUE(hasViolation(r, "out of order: expected block 0"));
  EXPECT_TRUE(hasViolation(r, "data before programming was selected"));
  EXPECT_TRUE(hasViolation(r, "unknown command byte 0x7E"));
  EXPECT_TRUE(r.programmed.empty());
}

TEST(Loader, ProgrammingBeyondTheErasedBlocksIsRefused) {
  ModemSimulator sim(fastOptions());
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  for (const Bytes& f :
       {Bytes{kEnq}, Bytes{kSelectErase}, Bytes{eraseFrame(kEndOfErasure)}, Bytes{kSelectProgram}})
    ASSERT_EQ(c.exchange(f), kAck);
  // End of erasure came with no block erased, so the first packet has no erased room and is
  // answered with kStatusAddress.
  EXPECT_EQ(c.exchange(packetFrame(makePayload(132))), kStatusAddress);
  EXPECT_TRUE(hasViolation(sim.report(), "beyond the erased blocks"));
}

// A packet taken but never answered: its bytes are not stored, and the loader takes the packets
// that follow, so the image lacks that packet.
TEST(Loader, UnansweredPacketIsLeftOutAndTheFollowingOnesAreStored) {
  const Bytes payload = makePayload(kFullPacketData * 4);
  auto o = fastOptions();
  o.expectedPayload = payload;
  o.faultPacket = 1;
  o.answerToFaultPacket = {true, 0};
  ModemSimulator sim(o);
  sim.start();
  {
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    identify(c);
    ASSERT_TRUE(reachProgramming(c));
    std::vector<std::optional<std::uint8_t>> answers;
    // 300 ms per packet keeps the silent one from holding the test long; the answers show the
    // loader going on after it.
    for (std::size_t k = 0; k < 4; ++k) answers.push_back(c.exchange(packetOf(payload, k), 300));
    EXPECT_EQ(answers, (std::vector<std::optional<std::uint8_t>>{kAck, std::nullopt, kAck, kAck}));
  }
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto r = sim.report();
  // The expected image: packet 0, then packets 2 and 3, so the first difference from the payload
  // is at byte 132.
  Bytes stored(payload.begin(), payload.begin() + kFullPacketData);
  stored.insert(stored.end(), payload.begin() + 2 * kFullPacketData, payload.end());
  EXPECT_EQ(r.programmed, stored);
  EXPECT_FALSE(r.imageMatches);
  EXPECT_EQ(r.firstMismatch, static_cast<long long>(kFullPacketData));
  EXPECT_TRUE(r.violations.empty()) << toText(r);
  // The silence is a configured fault, recorded once in the words shown.
  EXPECT_EQ(r.faults, std::vector<std::string>{"answer to data packet 1: silence"});
}

TEST(Loader, BytesAtTheWrongSpeedAreGarbled) {
  ModemSimulator sim(fastOptions());  // the loader listens at 38400
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  // The line stays at 9600: the loader hears noise, never an ENQ.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.exchange({kEnq}, 30), std::nullopt);
  // The report is filled by the simulator's thread, so the count is polled until it catches up.
  EXPECT_TRUE(eventually([&] { return sim.report().frames.garbledBytes >= 5; }));
  const auto r = sim.report();
  EXPECT_EQ(r.frames.garbledBytes, 5);
  EXPECT_EQ(r.frames.enq, 0);
  EXPECT_TRUE(hasViolation(r, "5 byte(s) sent at 9600 bit/s while the modem listens at 38400"))
      << toText(r);
}

TEST(Loader, FollowsTheLineWhenLoaderSpeedIsZero) {
  auto o = fastOptions();
  // A loader speed of 0 makes the loader take whatever speed the line has, here 115200.
  o.loaderBaud = 0;
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B115200);
  EXPECT_EQ(c.exchange({kEnq}), kAck);
}

// --- wire timing
// ----------------------------------------------------------------------------------

// The wire time of a full data packet at 38400 bit/s: 134 bytes of 10 bits, 34.9 ms.
constexpr double kPacketWireMs = 134 * 10 * 1000.0 / 38400;

// The shortest of three times from writing a full data packet to its ACK at 38400 bit/s. The
// shortest is what the simulator allows; a busy machine can only add to the others.
double packetRoundTripMs(bool fast) {
  auto o = fastOptions();
  o.fast = fast;
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  // -1 marks a failed setup; it lies below both tests' lower bounds, so either test fails on it.
  if (!c.open(sim.slavePath())) return -1;
  identify(c);
  c.setSpeed(B38400);
  for (const Bytes& f : {Bytes{kEnq}, Bytes{kSelectErase}, eraseFrame(0), eraseFrame(kEndOfErasure),
                         Bytes{kSelectProgram}})
    if (c.exchange(f) != kAck) return -1;
  double shortest = 1e9;
  // The packets are 0, 1 and 2 of a three-packet payload, sent in the order the loader expects,
  // after block 0 was erased.
  for (std::size_t k = 0; k < 3; ++k) {
    const Bytes packet = packetOf(makePayload(132 * 3), k);
    const auto start = Clock::now();
    if (c.exchange(packet) != kAck) return -1;
    shortest =
        std::min(shortest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return shortest;
}

// With wire timing no packet is answered before it can have left the wire (a bound that a busy
// machine cannot break); without, answers come well within that time.
TEST(WireTiming, FullPacketAt38400TakesItsWireTimeInRealtime) {
  const double ms = packetRoundTripMs(false);
  RecordProperty("roundTripMs", std::to_string(ms));
  // The wire time of 34.9 ms is floored to 34 ms as the lower bound; the upper bound, three wire
  // times, is about 104.7 ms.
  EXPECT_GE(ms, std::floor(kPacketWireMs));
  EXPECT_LE(ms, 3 * kPacketWireMs);
}

TEST(WireTiming, FullPacketIsNearlyInstantInFastMode) {
  const double ms = packetRoundTripMs(true);
  RecordProperty("roundTripMs", std::to_string(ms));
  EXPECT_GE(ms, 0.0);
  // Fast mode must answer within one packet's wire time, 34.9 ms.
  EXPECT_LT(ms, kPacketWireMs);
}

// Counted from before the request: the 28 bytes of the reply take 29.2 ms at 9600 bit/s.
TEST(WireTiming, ReplyAt9600IsPacedByTheWire) {
  auto o = fastOptions();
  o.fast = false;
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  const auto start = Clock::now();
  c.write(bytesOf("MJDUHFV"));
  const std::size_t size = replyText(ReplyVariant::Uhf).size();
  EXPECT_EQ(c.read(size, 1000).size(), size);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  // 28 bytes of 10 bits at 9600 bit/s take 29.17 ms, floored to 29 ms so the bound sits just under
  // the wire time.
  EXPECT_GE(ms, std::floor(size * 10 * 1000.0 / 9600));
}

// --- hang-up, runs, publishing
// ----------------------------------------------------------------------

TEST(HangUp, ClosesTheMasterAtTheChosenPoint) {
  auto o = fastOptions();
  // Hangs up when erase block 1 arrives: that frame goes unanswered, and the fault text names the
  // point as erase:1.
  o.hangUpAt = FaultPoint{FaultEvent::EraseBlock, 1};
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  for (const Bytes& f : {Bytes{kEnq}, Bytes{kSelectErase}, eraseFrame(0)})
    ASSERT_EQ(c.exchange(f), kAck);
  EXPECT_EQ(c.exchange(eraseFrame(1), 300), std::nullopt);
  // masterClosed polls up to a second for a hang-up or an end-of-file read.
  EXPECT_TRUE(c.masterClosed(1000));
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto r = sim.report();
  EXPECT_EQ(r.endReason, "modem hung up");
  EXPECT_EQ(r.faults, std::vector<std::string>{"hang-up at erase:1"});
}

TEST(Runs, ToolClosingEndsTheRunAndTheNextStartsInTheFirmware) {
  auto o = fastOptions();
  // Two runs, one client each: a fresh PtyClient opens at 9600 bit/s, so the second run's
  // identification works only if the modem is back in the firmware.
  o.runs = 2;
  ModemSimulator sim(o);
  sim.start();
  for (int run = 1; run <= 2; ++run) {
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    EXPECT_EQ(identify(c), replyText(ReplyVariant::Uhf)) << "run " << run;
    c.setSpeed(B38400);
    EXPECT_EQ(c.exchange({kEnq}), kAck);
    c.close();
    // Waits, at most kDoneMs, for the simulator to count this run as finished before the next
    // client opens.
    ASSERT_TRUE(sim.waitForRuns(run, kDoneMs));
  }
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto runs = sim.finishedRuns();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1].run, 2);
  EXPECT_EQ(runs[1].lastPhase(), Phase::Ended);
  EXPECT_TRUE(runs[1].reached(Phase::Synced));
}

// Opens the slave for run `run` at `speed` once the simulator has taken the run up, so that nothing
// the client writes can be taken for bytes left over from the run before.
bool openRun(PtyClient& c, const ModemSimulator& sim, int run, speed_t speed = B9600) {
  if (!c.open(sim.slavePath())) return false;
  const auto until = Clock::now() + std::chrono::milliseconds(kDoneMs);
  for (;;) {
    const auto r = sim.report();
    // Polls every 5 ms, up to kDoneMs, until the report names this run and shows it connected; a
    // false return fails the caller's ASSERT.
    if (r.run == run && r.reached(Phase::Connected)) break;
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return c.setSpeed(speed);
}

// A modem kept powered: a run that ended in the firmware leaves the next in the firmware; one
// that reached the loader leaves it running, so the next run finds it at 38400 bit/s with no
// request, waiting for the sync. The fault ('H' refused) hits only the first two runs.
TEST(Runs, KeptPoweredTheLoaderOutlastsTheRunThatStartedIt) {
  auto o = fastOptions();
  o.runs = 3;
  o.keepLoaderBetweenRuns = true;
  // The status given to 'H' is kStatusCommand, which the fault text below shows as 0x80; faultRuns
  // = 2 limits it to runs 1 and 2.
  o.answerToEraseSelect = LoaderAnswer{false, kStatusCommand};
  o.faultRuns = 2;
  ModemSimulator sim(o);
  sim.start();
  {
    // Run 1 ends in the firmware before any request.
    PtyClient c;
    ASSERT_TRUE(openRun(c, sim, 1));
  }
  ASSERT_TRUE(sim.waitForRuns(1, kDoneMs));
  {
    // Run 2 starts in the firmware, reaches the loader and has 'H' refused.
    PtyClient c;
    ASSERT_TRUE(openRun(c, sim, 2));
    EXPECT_EQ(identify(c), replyText(ReplyVariant::Uhf));
    c.setSpeed(B38400);
    EXPECT_EQ(c.exchange({kEnq}), kAck);
    EXPECT_EQ(c.exchange({kSelectErase}), kStatusCommand);
  }
  ASSERT_TRUE(sim.waitForRuns(2, kDoneMs));
  {
    // Run 3: the loader still runs; it syncs anew, and 'H' is accepted now.
    PtyClient c;
    // No request in run 3: the loader left running by run 2 listens at 38400, so the client opens
    // straight at that speed.
    ASSERT_TRUE(openRun(c, sim, 3, B38400));
    EXPECT_EQ(c.exchange({kEnq}), kAck);
    EXPECT_EQ(c.exchange({kSelectErase}), kAck);
  }
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto runs = sim.finishedRuns();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_FALSE(runs[0].startedInLoader);
  EXPECT_FALSE(runs[0].reached(Phase::Loader));
  EXPECT_FALSE(runs[1].startedInLoader);
  EXPECT_EQ(runs[1].frames.requests, 1);
  // The fault is counted in run 2, the only run that reached 'H' while faults applied.
  EXPECT_EQ(runs[1].faults, std::vector<std::string>{"answer to 'H': status 0x80"});
  EXPECT_TRUE(runs[2].startedInLoader);
  EXPECT_EQ(runs[2].frames.requests, 0);
  EXPECT_TRUE(runs[2].faults.empty()) << toText(runs[2]);
  EXPECT_TRUE(runs[2].violations.empty()) << toText(runs[2]);
  // From its second entry on, run 3 goes Loader, Synced, EraseSelected, with no request before
  // them.
  ASSERT_GE(runs[2].phases.size(), 4u);
  EXPECT_EQ(runs[2].phases[1].phase, Phase::Loader);
  EXPECT_EQ(runs[2].phases[2].phase, Phase::Synced);
  EXPECT_EQ(runs[2].phases[3].phase, Phase::EraseSelected);
  EXPECT_NE(toText(runs[2]).find("started in the loader\n"), std::string::npos);
  EXPECT_NE(toJson(runs[2]).find("\"startedInLoader\": true"), std::string::npos);
}

TEST(Runs, StopEndsAWaitingSimulatorPromptly) {
  ModemSimulator sim(fastOptions());
  sim.start();
  const auto start = Clock::now();
  // Stop is called with no client ever connected, while the simulator waits for one; it must end
  // the run and return within a second.
  sim.stop();
  EXPECT_TRUE(sim.done());
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
}

TEST(Runs, FourModemsRunInParallel) {
  const Bytes payload = makePayload(132 * 20 + 4);
  std::vector<std::unique_ptr<ModemSimulator>> sims;
  for (int i = 0; i < 4; ++i) {
    auto o = fastOptions();
    o.expectedPayload = payload;
    // Each simulator has its own pseudo-terminal and thread; the four clients then download at the
    // same time.
    sims.push_back(std::make_unique<ModemSimulator>(o));
    sims.back()->start();
  }
  std::vector<std::thread> clients;
  for (auto& sim : sims)
    clients.emplace_back([&payload, path = sim->slavePath()] {
      PtyClient c;
      if (!c.open(path)) return;
      identify(c);
      download(c, payload);
    });
  for (auto& t : clients) t.join();
  for (auto& sim : sims) {
    ASSERT_TRUE(sim->waitUntilDone(kDoneMs));
    EXPECT_TRUE(sim->report().imageMatches) << sim->reportText();
  }
}

class Published : public ::testing::Test {
 protected:
  platform::TempPortsFolder ports_;
  // Declared after ports_ so it is initialised from the already made folder; members initialise in
  // declaration order.
  const std::string folder_ = ports_.path().string();
};

TEST_F(Published, ComEntryPointsAtTheSlaveUntilTheSimulatorEnds) {
  const std::string entry = folder_ + "/COM5";
  {
    ModemSimulator sim(fastOptions());
    // Publishing comes before start: the COM5 link already points at the slave.
    sim.publishAsCom(5);
    EXPECT_EQ(sim.publishedEntry(), entry);
    EXPECT_EQ(std::filesystem::read_symlink(entry), sim.slavePath());
    sim.start();
    PtyClient c;
    ASSERT_TRUE(c.open(entry));
    EXPECT_EQ(identify(c), replyText(ReplyVariant::Uhf));
    EXPECT_EQ(sim.report().comNumber, 5);
  }
  // The entry is gone once the simulator is destroyed at the end of the block; symlink_status also
  // catches a dangling link.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entry)));
}

// --- the program
// ------------------------------------------------------------------------------------

std::string runCapture(const std::string& command) {
  std::string out;
  // Runs the command through the shell and returns its standard output until end of file, or
  // nothing if the pipe cannot be made; stderr is captured only when the command redirects it.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(Program, HelpDocumentsEveryOption) {
  const std::string help = runCapture(std::string(R7K_MODEM_SIM) + " --help");
  // Trailing spaces make --reply, --status-erase, --noise and --expect match only on their own,
  // not as the start of --reply-variant and the other longer names.
  for (const char* option :
       {"--com",           "--runs",          "--keep-loader",   "--timeout",
        "--fast",          "--firmware-baud", "--loader-baud",   "--start-in-loader",
        "--erase-ms",      "--program-ms",    "--short-gap",     "--frame-timeout",
        "--reply ",        "--reply-variant", "--reply-delay",   "--reply-pieces",
        "--reply-gaps",    "--fault-runs",    "--silent",        "--no-reply",
        "--ack-after-enq", "--status-h",      "--status-erase ", "--status-erase-end",
        "--status-c",      "--packet-fault",  "--noise ",        "--noise-seed",
        "--stray",         "--answer-delay",  "--enq-late",      "--sync-noise",
        "--latency-timer", "--hangup",        "--expect ",       "--expect-container",
        "--no-expect",     "--report",        "--quiet",         "--strict",
        "--help",          "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(Program, TellsItsVersion) {
  // echo status=$? appends the exit status, so one comparison checks the text and that --version
  // exits with 0.
  EXPECT_EQ(runCapture(std::string(R7K_MODEM_SIM) + " --version; echo status=$?"),
            "r7k-modem-sim " R7K_VERSION "\nstatus=0\n");
}

// Without R7K_PORTS_DIR the folder is $XDG_RUNTIME_DIR/r7kflash/ports: made private all the way,
// and refused when another user made a part of it first.
TEST(Program, MakesTheDefaultFolderPrivateAndRefusesOneAnotherUserMadeFirst) {
  const platform::TempPortsFolder runtime;  // stands for $XDG_RUNTIME_DIR
  // env -u drops any R7K_PORTS_DIR so the default folder is used, and 2>&1 brings the program's
  // errors into the captured text.
  const std::string command = "env -u R7K_PORTS_DIR XDG_RUNTIME_DIR=" + runtime.path().string() +
                              " " + R7K_MODEM_SIM +
                              " --com 3 --fast --timeout 1 2>&1; echo status=$?";
  const std::string made = runCapture(command);
  EXPECT_NE(made.find("COM3 -> "), std::string::npos) << made;
  for (const auto& folder : {runtime.path() / "r7kflash", runtime.path() / "r7kflash" / "ports"}) {
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
    // Only the permission bits are compared, and both the folder and its parent must be 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  const auto parent = runtime.path() / "r7kflash";
  // Hands the parent to uid 65534 and gives it back afterwards so the temporary folder can still
  // be removed.
  ASSERT_EQ(::chown(parent.c_str(), 65534, -1), 0);
  const std::string refused = runCapture(command);
  ::chown(parent.c_str(), ::geteuid(), -1);
  EXPECT_NE(refused.find("may not be used: its parent folder " + parent.string() +
                         " is owned by uid 65534"),
            std::string::npos)
      << refused;
  EXPECT_NE(refused.find("status=1"), std::string::npos) << refused;
}

// A ports folder that others may write to could hold their COM entries: the simulator publishes
// nothing there and says why.
TEST(Program, RefusesAPortsFolderOthersMayWrite) {
  const platform::TempPortsFolder folder;
  // Mode 0777 lets group and others write; the program must refuse with status 1 and make no COM3
  // entry.
  ASSERT_EQ(::chmod(folder.path().c_str(), 0777), 0);
  const std::string out = runCapture("R7K_PORTS_DIR=" + folder.path().string() + " " +
                                     R7K_MODEM_SIM + " --com 3 --fast 2>&1; echo status=$?");
  EXPECT_NE(out.find("the ports folder " + folder.path().string() +
                     " may not be used: it is writable by group or others (mode 0777)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("status=1"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder.path() / "COM3")));
}

TEST_F(Published, ProgramPublishesReportsAndRemovesItsEntryOnSigint) {
  const std::string entry = folder_ + "/COM7";
  const std::string report = folder_ + "/report.json";
  const std::string log = folder_ + "/log.txt";
  const std::string program = R7K_MODEM_SIM;
  std::vector<std::string> environment = {"R7K_PORTS_DIR=" + folder_};
  // Copies the environment except for any inherited R7K_PORTS_DIR; rfind at position 0 is a prefix
  // test.
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("R7K_PORTS_DIR=", 0) != 0) environment.emplace_back(*e);
  std::vector<char*> envp;
  // envp points into the strings of environment, which must stay unchanged and alive until
  // posix_spawn has run; the same holds for argv and args.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {program,     "--com", "7",           "--fast",   "--runs", "0",
                                   "--timeout", "20",    "--no-expect", "--report", report};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to the log and stderr is duplicated onto it, so the printed report can
  // be watched in the file.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  // Reaps the program; true once it has ended.
  auto ended = [&](int waitMs) {
    // Polls waitpid without blocking every 10 ms; the do-while makes at least one try even with no
    // time left.
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    do {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < until);
    return false;
  };
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists(entry) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Without the entry the program is killed and reaped before the test fails, so no stray child
  // outlives it.
  if (!std::filesystem::exists(entry)) {
    ::kill(pid, SIGKILL);
    ended(2000);
    FAIL() << "no COM7 entry appeared";
  }
  {
    PtyClient c;
    ASSERT_TRUE(c.open(entry));
    EXPECT_EQ(identify(c), replyText(ReplyVariant::Uhf));
  }
  // The run has ended once its report is printed: only then does SIGINT find nothing running.
  const auto printed = [&] {
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reads the whole log each time it is polled and looks for the line that ends the run.
    return text.find("ended: port closed by the tool") != std::string::npos;
  };
  EXPECT_TRUE(eventually(printed, 10000)) << "the run's report was never printed";
  ::kill(pid, SIGINT);
  // A program that ignores SIGINT is killed and reaped, so the test still ends; the failure is
  // reported below.
  const bool endedOnSigint = ended(5000);
  if (!endedOnSigint) {
    ::kill(pid, SIGKILL);
    ended(2000);
  }
  EXPECT_TRUE(endedOnSigint) << "the simulator did not end on SIGINT";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entry)));
  // The report file named by --report is read back to check the COM number and why the run ended.
  const std::string json = runCapture("cat " + report);
  EXPECT_NE(json.find("\"com\": 7"), std::string::npos) << json;
  EXPECT_NE(json.find("\"endReason\": \"port closed by the tool\""), std::string::npos) << json;
}

// Every byte value in the report's texts (a reply is whatever the modem was told to send): the
// report is valid JSON and the reply reads back byte for byte.
TEST(Report, EveryByteValueMakesValidJson) {
  std::string allBytes;
  // All 256 byte values, NUL and bytes above 0x7F included, go into every text field the report
  // writes.
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  SimulatorReport report;
  report.slavePath = allBytes;
  report.replySent = allBytes;
  report.endReason = allBytes;
  report.faults = {allBytes};
  report.violations.push_back({1.5, Phase::Synced, allBytes});
  const std::string json = toJson(report);
  const auto parsed = records::parseJsonLine(json);
  ASSERT_TRUE(parsed) << json;
  EXPECT_EQ(records::bytesOf((*parsed)["replySent"].get<std::string>()), allBytes);
  EXPECT_EQ(records::bytesOf((*parsed)["violations"][0]["text"].get<std::string>()), allBytes);
  // The timestamp comes back as the number 1.5.
  EXPECT_EQ((*parsed)["violations"][0]["atMs"], 1.5);
}

}  // namespace
}  // namespace r7k::sim::test
