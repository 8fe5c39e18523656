#pragma once
#include <string>

namespace r7k::cli {

// What the run has reached at an init bar step (1 to 22), for the plain progress lines:
// "port open at 9600 bit/s", "identifying the modem", "block 3 erased", "programming".
std::string stageName(int step);

}  // namespace r7k::cli
