/*
 * Holds the dialog program's usage text and the scan that answers --help, -h and --version from
 * the raw arguments before any Qt object exists.
 */
#include "app/info_options.h"

#include <cstdio>
#include <string_view>

#include "version/version.h"

namespace r7k::app {

const char* const kDialogUsage =
    R"(Usage: r7kflash [--help | --version] [Qt options]

Opens the flash dialog: pick the R7K radio modem's serial port, press Flash and watch the
erasing and programming. The firmware image is built into the program. r7kflash-cli runs
the same flashing from the command line, without a window.

Options:
  -h, --help     show this text and exit
      --version  show the program's version and exit

Qt's own options (-platform, -display, -style, ...) are taken as usual. Every run is
appended to the run log, runs.jsonl in $XDG_STATE_HOME/r7kflash (~/.local/state/r7kflash).
)";

bool answerInfoOption(int argc, char** argv) {
  // The first info option found wins: "--version --help" prints only the version. Arguments match
  // only whole, so "--help=x" is left to Qt.
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::fputs(kDialogUsage, stdout);
      return true;
    }
    if (argument == "--version") {
      std::printf("r7kflash %s\n", kToolVersion);
      return true;
    }
  }
  // No info option: start-up goes on with every argument untouched.
  return false;
}

}  // namespace r7k::app
