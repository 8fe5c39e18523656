#pragma once
#include <string>
#include <vector>

#include "sim/simulator_options.h"

namespace r7k::sim {

// What one call of r7k-modem-sim asks for, read from its command line.
struct SimulatorSettings {
  SimulatorOptions options;
  std::vector<int> comNumbers;  // COM entries to publish; none: one modem, its slave path printed
  std::string reportFile;       // JSON reports go here when set
  bool quiet = false;
  bool strict = false;
  bool expectDefault = true;  // no --expect, --expect-container or --no-expect was given
  int timeoutSec = 0;         // 0 = no time limit
};

enum class SimulatorAction { Run, ShowHelp, ShowVersion, Fail };

struct SimulatorCommandLine {
  SimulatorAction action = SimulatorAction::Run;
  SimulatorSettings settings;
  std::string error;   // why the command line was refused (action Fail)
  int exitStatus = 0;  // for Fail: 2 bad usage, 1 a file that cannot be read
};

// Reads the arguments after the program name. Never prints and never ends the program; the
// options are one table, in simulator_command_line.cpp.
SimulatorCommandLine parseSimulatorCommandLine(const std::vector<std::string>& arguments);

// The text of --help.
extern const char* const kSimulatorHelp;

}  // namespace r7k::sim
