#pragma once
#include <string>

namespace r7k::app_win32 {

// Shows a line of text for a program without a console of its own: written to standard output
// when that goes somewhere (a pipe, a file, a console), else to the console of the program that
// started it, else in a box captioned "Software update".
void showText(const std::string& line);

}  // namespace r7k::app_win32
