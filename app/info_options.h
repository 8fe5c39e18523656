#pragma once

namespace r7k::app {

// The usage text of the dialog program, as --help prints it.
extern const char* const kDialogUsage;

// Answers --help and --version before anything of Qt starts (no display needed, no window opens):
// prints the usage text or "r7kflash VERSION" on stdout and returns true. Every other argument is
// left to Qt and the dialog.
bool answerInfoOption(int argc, char** argv);

}  // namespace r7k::app
