// Kept apart from the simulated modems themselves, so that asking does not link the simulator.
#include "cli/simulated_modems.h"

namespace r7k::cli {

const char* simulatedModemsUnavailable() { return nullptr; }

}  // namespace r7k::cli
