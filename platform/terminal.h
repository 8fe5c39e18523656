#pragma once
#include <cstddef>
#include <cstdio>
#include <optional>

namespace r7k::platform {

// The console of a command-line program: what it is, how wide, and the typed input.

// Whether the stream is an interactive terminal (a console window on Windows).
bool isTerminal(std::FILE* stream);
bool inputIsTerminal(int fd);

// Columns of the terminal that shows `stream`; 80 when unknown.
std::size_t terminalColumns(std::FILE* stream);

// Makes the terminal behind `stream` follow the cursor-movement sequences of a live display
// (a Windows console takes them only when asked); false when it cannot.
bool enableTerminalSequences(std::FILE* stream);

// A reader of the output that goes away (a closed pipe) must not end the program.
void ignoreBrokenPipe();

enum class InputWait {
  Ready,     // input (or its end) is there to read
  TimedOut,  // nothing within the time
  Failed,    // the input cannot be waited for
};
// Waits up to `milliseconds` for typed input on the descriptor.
InputWait waitForInput(int fd, int milliseconds);

// Reads one byte of input; nothing at its end or when it failed.
std::optional<char> readInputByte(int fd);

}  // namespace r7k::platform
