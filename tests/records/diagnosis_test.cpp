/*
 * Tests how a failed flash run is turned into fact lines, advice and a retry verdict. Each table
 * case fills a UHF enciphered CMassFlash_3069 job with a result code and RunFacts, pairs it with a
 * WireSummary, and checks that diagnose's facts and advice contain given phrases and that
 * worthRetrying agrees. Separate tests cover the port-open trouble that diagnose reads from shared
 * platform state, a finished run, a cancelled run, and replyMismatch's band and capability checks.
 */
#include "records/diagnosis.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "job/flash_container.h"
#include "platform/port_use.h"

namespace r7k::records {
namespace {

// An empty part would always match, so the empty-fact case is checked apart from this.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A failed run of a UHF enciphered image (the dialog's job) and what its wire saw.
struct Case {
  const char* name;
  std::int32_t code;
  RunFacts facts;
  bool deviceFailed;
  const char* fact;    // a fact line must contain this; empty: the run has no facts to tell
  const char* advice;  // the advice must contain this
  bool retry;          // whether the run may simply be run again
};

// Builds the facts of a run that stopped in the given phase; the defaults describe a run that
// never reached erasure or sent a packet.
RunFacts facts(RunPhase phase, int block = -1, int packets = 0, bool answered = false,
               std::uint8_t status = 0, std::string reply = {}) {
  RunFacts f;
  f.phase = phase;
  f.lastBlock = block;
  // Erasure counts as begun once any block is named: block 1 gives true, the default -1 gives
  // false, which decides between "erasure had begun" and "nothing was erased".
  f.eraseBegan = block >= 0;
  f.packetsSent = packets;
  f.answered = answered;
  f.status = status;
  f.modemReply = std::move(reply);
  // Only a syncing run has sent ENQs; the fixed 50 is the count the NoSync case expects to see
  // named.
  f.enqSent = phase == RunPhase::Syncing ? 50 : 0;
  return f;
}

// Test names and failures show the case's name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Diagnose : public ::testing::TestWithParam<Case> {};

TEST_P(Diagnose, NamesWhatTheRunSawAndAdvisesFromWhereItStopped) {
  const Case& c = GetParam();
  CMassFlash_3069 job;
  job.band = kBandUhf;
  job.cryptImage = 1;
  job.requireModelId = 1;
  job.resultCode = c.code;
  job.facts = c.facts;
  WireSummary wire;
  wire.deviceFailed = c.deviceFailed;
  // This failure text is what the hang-up cases find quoted in the fact "the device failed: read
  // failed".
  wire.failure = c.deviceFailed ? "read failed: Input/output error" : "";
  const Diagnosis d = diagnose(job, wire);
  std::string all;
  for (const std::string& line : d.facts) all += line + "\n";
  // An empty fact means the run has nothing to report, as for a port that never opened.
  if (*c.fact == '\0') {
    EXPECT_TRUE(d.facts.empty()) << all;
  } else {
    EXPECT_TRUE(contains(all, c.fact)) << all;
  }
  EXPECT_TRUE(contains(d.advice, c.advice)) << d.advice;
  // Faults of the line itself (out of step, late or mixed answers) must never be blamed on the
  // modem hardware.
  if (c.facts.outOfStep || c.facts.lateAnswer || c.facts.mixedAnswer) {
    EXPECT_FALSE(contains(d.advice, "hardware")) << d.advice;
  }
  EXPECT_EQ(worthRetrying(job), c.retry);
  // Whether the old firmware is still there is always said once the modem was reached.
  if (c.facts.phase >= RunPhase::Identifying) {
    EXPECT_TRUE(contains(all, c.facts.eraseBegan ? "erasure had begun" : "nothing was erased"));
  }
}

// A VHF reply with its cipher capability, so that against a UHF job only the band differs.
const std::string kVhfReply = "H3069 OK HR7KVHF+ CRYPTVHF\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, Diagnose,
    ::testing::Values(
        Case{"NoReply", 1, facts(RunPhase::Identifying), false, "nothing was erased",
             "no reply at 9600 bit/s", true},
        Case{"WrongBand", 97, facts(RunPhase::Identifying, -1, 0, false, 0, kVhfReply), false,
             "the modem reports VHF, this image is UHF", "does not suit this image", false},
        Case{"OldReply", 85, facts(RunPhase::Identifying, -1, 0, false, 0, "FLASH OK\r\n"), false,
             "the old reply \"FLASH OK\"", "does not suit this image", false},
        Case{"NoSync", 8, facts(RunPhase::Syncing), false, "50 ENQ sent", "did not sync at 38400",
             true},
        Case{"LateSync", 8,
             [] {
               RunFacts f = facts(RunPhase::Syncing);
               // ENQ 49 is one past the 48 allowed, so the sync counts as too late even though it
               // was answered.
               f.enqAnswered = 49;
               f.strayBytes = 2;
               return f;
             }(),
             false, "answered only ENQ 49 with ACK, too late (after the 48 allowed); 2 other",
             "did not sync at 38400", true},
        Case{"EraseSelectRefused", -128, facts(RunPhase::SelectingErase, -1, 0, true, 0x80), false,
             "'H' got status byte 0x80", "modem hardware", true},
        Case{"EraseStatus", 81, facts(RunPhase::Erasing, 1, 0, true, 0x51), false,
             "erase block 1 got status byte 0x51", "modem hardware", false},
        Case{"PacketNak", 100, facts(RunPhase::Programming, 1, 11, true, 0x15), false,
             "data packet 11 got NAK (0x15)", "refused a data packet (NAK)", false},
        Case{"HangUpWhileProgramming", 100, facts(RunPhase::Programming, 1, 4), true,
             "the device failed: read failed", "the device hung up", false},
        Case{"HangUpBeforeErasing", 1, facts(RunPhase::Identifying), true, "the device failed",
             "the device hung up", true},
        Case{"SilentWhileErasing", 6, facts(RunPhase::Erasing, 3), false, "got no answer",
             "stopped answering", false},
        Case{"PortNotOpened", 48, facts(RunPhase::OpeningPort), false, "", "could not be opened",
             false},
        // Bytes that could not answer their frame are the line's, never the flash's fault.
        Case{"OutOfStep", 100,
             [] {
               // A NAK byte that arrived where no answer was due: the advice must name the line,
               // not a refused packet.
               RunFacts f = facts(RunPhase::Programming, 1, 12, true, 0x15);
               f.outOfStep = true;
               return f;
             }(),
             false, "answers out of step: byte 0x15 came where no answer was due",
             "line noise or a second answer", false},
        Case{"OutOfStepWhileErasing", 21,
             [] {
               RunFacts f = facts(RunPhase::Erasing, 2, 0, true, 0x15);
               f.outOfStep = true;
               return f;
             }(),
             false, "answers out of step", "not a fault of its flash", false},
        Case{"LateAnswerAfterTheLastPacket", 100,
             [] {
               // Block 13 and packet 2575 stand for the end of the image, where an ACK can come
               // only late.
               RunFacts f = facts(RunPhase::Programming, 13, 2575, true, 0x06);
               f.lateAnswer = true;
               return f;
             }(),
             false, "a late answer after the last packet: byte 0x06", "line noise", false},
        Case{"AckAndNakInOneAnswer", 100,
             [] {
               RunFacts f = facts(RunPhase::Programming, 1, 3, true, 0x15);
               // An answer holding both an ACK and a NAK is read as line noise.
               f.mixedAnswer = true;
               return f;
             }(),
             false, "the answer held an ACK and another byte (0x15)", "line noise", false},
        Case{"FrameNotSentWhole", 100,
             [] {
               RunFacts f = facts(RunPhase::Programming, 1, 3);
               // A short write: the port took 50 of a 134-byte frame, and both numbers must appear
               // in the fact.
               f.writeFailed = true;
               f.bytesWritten = 50;
               f.frameLength = 134;
               return f;
             }(),
             false, "a frame of 134 bytes did not go out whole: the port took 50",
             "stopped taking bytes", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A port that could not be opened: the advice follows what the open found, which the run's thread
// keeps.
TEST(Diagnose, APortNotOpenedGetsTheAdviceOfItsTrouble) {
  // Result code 48 in the OpeningPort phase is the port-not-opened case, so the advice comes from
  // the stored port trouble.
  CMassFlash_3069 job;
  job.resultCode = 48;
  job.facts = facts(RunPhase::OpeningPort);
  const struct {
    platform::PortTrouble trouble;
    const char* advice;
  } cases[] = {
      {{platform::PortTroubleKind::PermissionDenied, "/dev/ttyS4", {}, "uucp", {}},
       "this user may not open the device: join the group uucp, log in again and run again"},
      {{platform::PortTroubleKind::Missing, "/dev/ttyUSB9", {}, {}, {}},
       "the device is not there: plug the adapter in or check the port given, then run again"},
      {{platform::PortTroubleKind::InUse, "/dev/ttyUSB0", {{812, "ModemManager"}}, {}, {}},
       "another program holds the port: close it, then run again"},
  };
  for (const auto& c : cases) {
    // diagnose reads the trouble stored here, so each case must set it before calling.
    platform::setLastPortTrouble(c.trouble);
    EXPECT_EQ(diagnose(job, WireSummary{}).advice, c.advice);
  }
  // Clears the shared trouble so no later test inherits it; with no trouble known, the advice
  // falls back to a general check.
  platform::setLastPortTrouble({});
  EXPECT_TRUE(contains(diagnose(job, WireSummary{}).advice, "check that the device is there"));
}

TEST(Diagnose, ASuccessfulRunHasNone) {
  CMassFlash_3069 job;
  // A finished run answered with ACK: no facts, no advice, and nothing to retry.
  job.facts = facts(RunPhase::Finished, 1, 35, true, 0x06);
  const Diagnosis d = diagnose(job, WireSummary{});
  EXPECT_TRUE(d.facts.empty());
  EXPECT_TRUE(d.advice.empty());
  EXPECT_FALSE(worthRetrying(job));
}

TEST(Diagnose, ACancelledRunIsNotRetried) {
  CMassFlash_3069 job;
  job.resultCode = 1;
  job.facts = facts(RunPhase::Identifying);
  // The same no-reply run that the table marks as retryable is not retried once cancelled.
  job.cancelRequested = 1;
  EXPECT_FALSE(worthRetrying(job));
}

TEST(ReplyMismatch, NamesTheModemsBandOrMissingCapability) {
  CMassFlash_3069 job;
  job.band = kBandUhf;
  job.cryptImage = 1;
  EXPECT_EQ(replyMismatch(kVhfReply, job), "the modem reports VHF, this image is UHF");
  // The band matches but the UHF cipher capability is missing from the reply.
  EXPECT_TRUE(contains(replyMismatch("H3069 OK HR7KUHF+\r\n", job), "does not report CRYPTUHF"));
  EXPECT_TRUE(contains(replyMismatch("H3069 OK HR7KNMS+\r\n", job), "NMS model"));
  // An empty result means the reply suits the job.
  EXPECT_EQ(replyMismatch("H3069 OK HR7KUHF+ CRYPTUHF\r\n", job), "");
  // The same reply against a VHF job now differs in band.
  job.band = kBandVhf;
  EXPECT_EQ(replyMismatch("H3069 OK HR7KUHF+ CRYPTUHF\r\n", job),
            "the modem reports UHF, this image is VHF");
}

}  // namespace
}  // namespace r7k::records
