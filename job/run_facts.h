#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace r7k {

// The stretches of a flashing run, in the order a run passes through them.
enum class RunPhase : std::uint8_t {
  NotStarted,        // refused before the port was opened (image does not fit)
  OpeningPort,       // opening the port at 9600 bit/s
  Settling,          // port open: the settling wait, the cancel check, stale input drained
  Identifying,       // flash-mode request sent, the reply read and judged
  Syncing,           // download speed set, ENQ until the loader answers ACK
  SelectingErase,    // 'H' sent
  Erasing,           // block erase frames
  EndingErase,       // the end-of-erasure frame
  SelectingProgram,  // 'C' sent
  Programming,       // data packets
  Finished,          // every packet acknowledged
};

// "identifying", "erasing", ...: the phase as the front ends name it.
const char* phaseName(RunPhase phase);

// Whether the line delays the modem's answers by the time a frame needs on the wire. A real serial
// line does; a pseudo-terminal to a simulator without wire timing does not. The run finds out from
// the answers to its first full data packets.
enum class LinePacing : std::uint8_t {
  Unknown,  // not yet known: too few full packets answered
  Paced,    // full packets were answered only after they could have left the wire
  Unpaced,  // a full packet was answered before it could have left a paced line, and nothing else
            // came after: the line moves bytes without wire time
};

// "unknown", "paced", "unpaced".
const char* pacingName(LinePacing pacing);

// What a run found out on its way, beyond its result code: written by the run on its worker
// thread, read by the front end once the run is over (like the result code). The run starts each
// record afresh.
struct RunFacts {
  RunPhase phase = RunPhase::NotStarted;  // the last phase the run entered
  std::string modemReply;   // the modem's reply to the flash-mode request, as it arrived
  int enqSent = 0;          // ENQs sent while syncing
  int enqAnswered = 0;      // the ENQ the loader answered with ACK; 0: none was
  int strayBytes = 0;       // bytes other than ACK read while syncing (a speed mismatch shows so)
  int lastBlock = -1;       // the flash block of the last erase frame sent; -1 before the first
  int packetsSent = 0;      // data packets sent; the last one is the one a failure refers to
  bool answered = false;    // the last loader frame got an answer (its first byte not zero)
  std::uint8_t status = 0;  // that answer's first byte (ACK, NAK or a loader status)
  bool eraseBegan = false;  // an erase frame went out: the modem's old firmware may be gone

  // Bytes that could not be the answer to the frame they came with: ACKs that were already waiting
  // when a frame was about to go out, or that came before the frame could have left a paced line.
  // They are dropped and counted; the run goes on waiting for the frame's own answer.
  int earlyBytes = 0;
  // A byte other than ACK came where no answer was due (before a frame went out, or before it
  // could have left the wire): answers and frames were out of step, and the run ended on it.
  bool outOfStep = false;
  // An answer held an ACK and another byte (06 15, noise then NAK): the frame was not accepted.
  bool mixedAnswer = false;
  // A byte came after the last packet's answer, while the run waited for the line to stay quiet
  // before calling it a success: a late refusal, or an answer that belonged to an earlier frame.
  bool lateAnswer = false;
  // A frame did not go out whole: the write failed or took only `bytesWritten` of `frameLength`.
  bool writeFailed = false;
  int bytesWritten = 0;
  int frameLength = 0;
  LinePacing pacing = LinePacing::Unknown;
  // The longest time from a data packet having left the wire to the first byte of its answer;
  // -1 before any data packet was answered.
  int longestAnswerMs = -1;
  // How late the answers to full data packets came, from when the packet could have left the
  // wire to the first byte of its answer: a count per whole millisecond, the last one counting
  // every delay from there on. The spread of these tells an adapter that holds received bytes
  // back (its latency timer) from a modem that takes its time.
  static constexpr int kDelaySlots = 64;
  std::array<int, kDelaySlots> answerDelayCounts{};
  // A retry tried the loader's sync at the download speed first (the loader may still run from the
  // try before); `resumedInLoader`: the loader answered, so identification was skipped.
  bool syncTriedFirst = false;
  bool resumedInLoader = false;
};

}  // namespace r7k
