#pragma once
#include <string>

#include "job/run_facts.h"

namespace r7k::cli {

// What the run has reached at an init bar step (1 to 22), for the plain progress lines:
// "port open at 9600 bit/s", "identifying the modem", "block 3 erased", "programming".
std::string stageName(int step);

inline constexpr int kFirstEraseStep = 4;  // the loader synced: 'H' and the erasure follow
// The phase a run that reached `step` is in (0: the port is being opened).
RunPhase phaseAtStep(int step);

}  // namespace r7k::cli
