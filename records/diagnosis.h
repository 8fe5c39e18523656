#pragma once
#include <string>
#include <vector>

#include "job/mass_flash_3069.h"
#include "records/wire_recorder.h"

namespace r7k::records {

// What a failed run's result text leaves out, and what to do about it.
struct Diagnosis {
  std::vector<std::string> facts;  // what the run saw: the reply, block or packet, status, erasure
  std::string advice;              // one line of plain advice drawn from where the run stopped
};

// The diagnosis of the last run on `job` (its result code, facts, band and image kind) with what
// its wire saw. A successful run has none: no facts, no advice.
Diagnosis diagnose(const CMassFlash_3069& job, const WireSummary& wire);

// Why an identification reply does not suit the job's image, in words: "the modem reports VHF,
// this image is UHF". Empty when the reply gives no reason the rules would refuse.
std::string replyMismatch(const std::string& reply, const CMassFlash_3069& job);

// Whether a failed run may simply be run again: it stopped before any block was erased, at a
// step a modem switched on late or a slow adapter explains (no reply, no sync, 'H' refused).
bool worthRetrying(const CMassFlash_3069& job);

}  // namespace r7k::records
