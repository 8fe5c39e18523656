#pragma once

namespace r7k::app_win32 {

// Start-up of the native dialog program: with "--version" it shows the program's version and
// ends; without arguments it creates the flash dialog as the program's only window and runs the
// message loop until the dialog is closed. An exception that escapes is shown in the exception
// box (captioned "Software update", an empty text for one of an unknown kind). Returns the
// process's exit code: 0, or 2 for an argument it does not know.
int runFlashApplication(int argc, char** argv);

}  // namespace r7k::app_win32
