#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "cli/cli_options.h"
#include "cli/console.h"
#include "platform/window_messages.h"

namespace r7k::cli {

// The command line's message boxes. A Yes/No box (the identification's questions) is answered
// by --yes / --no, else asked on the terminal, else (stdin not a terminal) answered No; the
// answer is printed with the question. Any other box (the serial port's notices) is printed on
// stderr and answered OK. Called from the worker threads: one question at a time.
class TerminalBoxes {
 public:
  struct Setup {
    Answer answer = Answer::Ask;
    int inputFd = 0;               // where typed answers come from
    bool inputIsTerminal = false;  // false: nobody can answer, so No
    // True once Ctrl-C was pressed: a question still waiting is answered No.
    std::function<bool()> interrupted;
    // The port a box belongs to, by its owner window ("COM3"); empty when unknown.
    std::function<std::string(platform::WindowHandle)> ownerLabel;
  };

  TerminalBoxes(Console& console, Setup setup);

  int show(platform::WindowHandle owner, const std::string& text, const std::string& caption,
           std::uint32_t style);
  platform::MessageBoxHandler handler();

 private:
  int ask(const std::string& heading, bool defaultIsNo);
  // One line typed on the input, without its line end; nothing at end of input or on Ctrl-C.
  std::optional<std::string> readAnswerLine();

  Console& console_;
  Setup setup_;
  std::mutex questionMutex_;
};

}  // namespace r7k::cli
