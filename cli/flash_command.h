#pragma once
#include <span>
#include <string>

namespace r7k::cli {

// The whole command line: parses the arguments (those after the program name), flashes every
// port at once and returns the exit status (cli/exit_status.h).
int runCommandLine(const std::string& program, std::span<const std::string> arguments);

// main() of the programs.
int cliMain(int argc, char** argv);

}  // namespace r7k::cli
