// The simulated modems of a build without the simulator (Windows): the simulator plays its modems
// on Linux pseudo-terminals.
#include "cli/simulated_modems.h"

namespace r7k::cli {

const char* simulatedModemsUnavailable() { return "not available on Windows"; }

std::unique_ptr<SimulatedModems> SimulatedModems::start(int, bool, std::span<const std::uint8_t>,
                                                        std::string& error) {
  error = simulatedModemsUnavailable();
  return nullptr;
}

}  // namespace r7k::cli
