#pragma once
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
};

}  // namespace r7k
