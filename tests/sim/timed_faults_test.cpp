// Faults in the timing of the modem's output, seen on the wire by the scripted client: stray
// bytes, late answers, late ACKs to ENQs, noise after the sync and a USB adapter's latency timer.
// The machine is shared: the checks are lower bounds and order, with generous upper bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "sim/modem_simulator.h"
#include "sim_test_support.h"

namespace r7k::sim::test {
namespace {

using std::chrono::milliseconds;
using Arrivals = std::vector<PtyClient::Arrival>;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Bytes valuesOf(const Arrivals& arrivals) {
  Bytes values;
  for (const auto& a : arrivals) values.push_back(a.value);
  return values;
}

bool hasFault(const SimulatorReport& r, const std::string& text) {
  return std::find(r.faults.begin(), r.faults.end(), text) != r.faults.end();
}

// --- stray bytes
// ----------------------------------------------------------------------------------

TEST(StrayByte, ComesItsTimeAfterTheAnswerWhileTheNextFrameIsAnswered) {
  const Bytes payload = makePayload(kFullPacketData * 2);
  auto o = fastOptions();
  o.expectedPayload = payload;
  o.strays = {{{FaultEvent::Packet, 0}, 500, 0x42}};
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  ASSERT_TRUE(reachProgramming(c));
  const auto sent = Clock::now();
  ASSERT_EQ(c.exchange(packetOf(payload, 0)), kAck);
  const auto answered = Clock::now();
  ASSERT_TRUE(c.write(packetOf(payload, 1)));
  // The next packet's ACK comes at once; the stray follows, its 500 ms after the first ACK.
  const Arrivals got = c.readTimed(2, 3000);
  ASSERT_EQ(valuesOf(got), (Bytes{kAck, 0x42}));
  EXPECT_GE(msBetween(sent, got[1].at), 500.0);
  EXPECT_LE(msBetween(answered, got[1].at), 500.0 + 1500.0);
  c.close();
  ASSERT_TRUE(sim.waitUntilDone(kDoneMs));
  const auto r = sim.report();
  EXPECT_EQ(r.programmed, payload);
  EXPECT_TRUE(r.violations.empty()) << toText(r);
  EXPECT_TRUE(hasFault(r, "stray byte 0x42 at packet:0, 500 ms after the answer")) << toText(r);
}

// ENQ number 0 gets no answer (the loader answers from the second on): the stray ACK comes its
// time after that ENQ, and the loader still syncs on the next one.
TEST(StrayByte, FollowsThePointWhereTheModemGivesNoAnswer) {
  auto o = fastOptions();
  o.ackAfterEnq = 2;
  o.strays = {{{FaultEvent::Enq, 0}, 300}};
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  const auto sent = Clock::now();
  ASSERT_TRUE(c.write({kEnq}));
  const Arrivals stray = c.readTimed(1, 3000);
  ASSERT_EQ(valuesOf(stray), Bytes{kAck});
  EXPECT_GE(msBetween(sent, stray[0].at), 300.0);
  EXPECT_LE(msBetween(sent, stray[0].at), 300.0 + 1500.0);
  EXPECT_EQ(c.exchange({kEnq}), kAck);
  const auto r = sim.report();
  EXPECT_TRUE(r.reached(Phase::Synced));
  EXPECT_TRUE(hasFault(r, "stray byte 0x06 at enq:0, 300 ms after it (no answer there)"))
      << toText(r);
}

// A run that ends drops what the modem still owed its tool; stop() does not wait for it either.
TEST(StrayByte, PendingBytesAreDroppedWhenTheRunEnds) {
  auto o = fastOptions();
  o.runs = 3;
  o.strays = {{{FaultEvent::Enq, 0}, 300}, {{FaultEvent::Connect, 0}, 60'000}};
  ModemSimulator sim(o);
  sim.start();
  {
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    identify(c);
    c.setSpeed(B38400);
    ASSERT_EQ(c.exchange({kEnq}), kAck);
  }
  ASSERT_TRUE(sim.waitForRuns(1, kDoneMs));
  PtyClient next;
  ASSERT_TRUE(next.open(sim.slavePath()));
  EXPECT_EQ(next.read(1, 800), Bytes{});  // the stray of the last run would be due by now
  EXPECT_EQ(identify(next), replyText(ReplyVariant::Uhf));
  const auto stopping = Clock::now();
  sim.stop();  // with a stray of this run a minute away
  EXPECT_LT(msBetween(stopping, Clock::now()), 1000.0);
  EXPECT_EQ(sim.finishedRuns().size(), 2u);
}

// --- late answers
// ---------------------------------------------------------------------------------

// The ACK to packet 0 goes out 1 s late. Meanwhile the loader checks the next frame (a bad
// checksum) at once, and its answer follows the late ACK, never overtaking it.
TEST(AnswerDelay, AnswerGoesLateWhileTheLoaderChecksTheNextFrame) {
  constexpr int kDelayMs = 1000;
  const Bytes payload = makePayload(kFullPacketData * 2);
  auto o = fastOptions();
  o.answerDelays = {{{FaultEvent::Packet, 0}, kDelayMs}};
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  ASSERT_TRUE(reachProgramming(c));
  Bytes broken = packetOf(payload, 1);
  broken.back() ^= 0x01;
  const auto sent = Clock::now();
  ASSERT_TRUE(c.write(packetOf(payload, 0)));
  ASSERT_TRUE(c.write(broken));
  const auto deadline = sent + milliseconds(3000);
  while (!hasViolation(sim.report(), "data packet 1: bad checksum") && Clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(5));
  const auto checked = Clock::now();
  const Arrivals got = c.readTimed(2, 3000);
  ASSERT_EQ(valuesOf(got), (Bytes{kAck, kStatusSumCheck}));
  EXPECT_LT(msBetween(sent, checked), kDelayMs);  // checked before the late ACK went out
  EXPECT_GE(msBetween(sent, got[0].at), kDelayMs);
  EXPECT_LE(msBetween(sent, got[0].at), kDelayMs + 1500.0);
  const auto r = sim.report();
  EXPECT_EQ(r.violations.size(), 1u) << toText(r);
  EXPECT_TRUE(hasFault(r, "answer at packet:0 delayed by 1000 ms")) << toText(r);
}

// Eight ENQs 50 ms apart, each answered 400 ms after it arrived: all are owed at once for a
// while, and every ACK keeps its own ENQ's time rather than queueing behind the one before.
TEST(EnqLate, EveryEnqIsAnsweredItsOwnTimeAfterIt) {
  constexpr int kLateMs = 400;
  constexpr int kEnqs = 8;
  auto o = fastOptions();
  o.enqLateMs = kLateMs;
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  std::vector<Clock::time_point> written;
  for (int i = 0; i < kEnqs; ++i) {
    if (i > 0) std::this_thread::sleep_until(written.front() + milliseconds(50 * i));
    written.push_back(Clock::now());
    ASSERT_TRUE(c.write({kEnq}));
  }
  const Arrivals got = c.readTimed(kEnqs, 5000);
  ASSERT_EQ(valuesOf(got), Bytes(kEnqs, kAck));
  for (int i = 0; i < kEnqs; ++i)
    EXPECT_GE(msBetween(written[i], got[i].at), kLateMs) << "ACK " << i;
  // Not all held until the last ENQ was late enough (that would be 750 ms after the first)...
  EXPECT_LE(msBetween(written.front(), got.front().at), kLateMs + 300.0);
  // ... nor each one late after the one before (the last 3.2 s after the first ENQ).
  EXPECT_LE(msBetween(written.back(), got.back().at), kLateMs + 1000.0);
  EXPECT_EQ(c.read(1, 100), Bytes{});
  const auto r = sim.report();
  EXPECT_EQ(r.frames.enq, kEnqs);
  EXPECT_TRUE(r.violations.empty()) << toText(r);
  EXPECT_TRUE(hasFault(r, "ACK to every ENQ 400 ms after it")) << toText(r);
}

// --- noise after the sync
// -------------------------------------------------------------------------

TEST(SyncNoise, FollowsTheSyncAckAndNoLaterOne) {
  auto o = fastOptions();
  o.ackAfterEnq = 2;
  o.syncNoiseCount = 5;
  ModemSimulator sim(o);
  sim.start();
  PtyClient c;
  ASSERT_TRUE(c.open(sim.slavePath()));
  identify(c);
  c.setSpeed(B38400);
  ASSERT_TRUE(c.write({kEnq}));
  ASSERT_TRUE(c.write({kEnq}));
  EXPECT_EQ(c.readUntilQuiet(200, 2000), (Bytes{kAck, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(c.write({kEnq}));
  EXPECT_EQ(c.readUntilQuiet(200, 2000), Bytes{kAck});
  EXPECT_TRUE(hasFault(sim.report(), "5 byte(s) 0xFF right after the sync's ACK"));
}

// --- the adapter's latency timer
// ------------------------------------------------------------------

// Ticks 400 ms apart. ENQs written 100, 200 and 300 ms after the sync's ACK arrived (which came at
// a tick itself) are answered at once by the modem, but their ACKs reach the client only at the
// next tick: all three together, well after the first ENQ. Without the timer they would come about
// 100 ms apart, each within a few ms of its ENQ. A busy machine can only make the client see them
// later, never earlier or further apart; one that holds the client back so long that the third ENQ
// goes out after the next tick moves that ENQ's ACK to a later tick, so that try is done again.
TEST(LatencyTimer, BytesReachTheToolOnlyAtTicks) {
  constexpr double kTickMs = 400;
  constexpr int kTries = 3;
  auto o = fastOptions();
  o.latencyTimerMs = static_cast<int>(kTickMs);
  for (int attempt = 1; attempt <= kTries; ++attempt) {
    ModemSimulator sim(o);
    sim.start();
    PtyClient c;
    ASSERT_TRUE(c.open(sim.slavePath()));
    ASSERT_TRUE(c.write(bytesOf("MJDUHFV")));
    const std::string reply = replyText(ReplyVariant::Uhf);
    EXPECT_EQ(c.read(reply.size(), 3000), bytesOf(reply));
    c.setSpeed(B38400);
    ASSERT_TRUE(c.write({kEnq}));
    const Arrivals sync = c.readTimed(1, 3000);
    ASSERT_EQ(valuesOf(sync), Bytes{kAck});
    const auto tick = sync[0].at;
    std::vector<Clock::time_point> written;
    Arrivals got;
    // Reads until each write is due, so that every arrival is seen when it happens.
    auto readUntil = [&](Clock::time_point until) {
      const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
      if (left <= 0) return;
      const Arrivals more = c.readTimed(3 - got.size(), static_cast<int>(left));
      got.insert(got.end(), more.begin(), more.end());
    };
    for (const int offset : {100, 200, 300}) {
      readUntil(tick + milliseconds(offset));
      written.push_back(Clock::now());
      ASSERT_TRUE(c.write({kEnq}));
    }
    readUntil(Clock::now() + milliseconds(3000));
    ASSERT_EQ(valuesOf(got), Bytes(3, kAck));
    if (msBetween(tick, written[2]) > kTickMs - 20 && attempt < kTries) continue;
    EXPECT_GE(msBetween(written[0], got[0].at), 150.0) << "the first ACK was not held back";
    EXPECT_LE(msBetween(got[0].at, got[2].at), 50.0) << "the ACKs did not come at one tick";
    EXPECT_TRUE(
        hasFault(sim.report(), "latency timer: the tool receives the modem's bytes every 400 ms"));
    return;
  }
}

}  // namespace
}  // namespace r7k::sim::test
