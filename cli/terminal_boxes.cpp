/*
 * Answers the flashing code's message boxes on the terminal. show sorts each box: a box that is
 * not a question is printed to stderr and returns OK, and a Yes/No question is answered from --yes
 * or --no, with No when stdin is not a terminal, or else by ask. ask reads lines through
 * readAnswerLine until one is yes, no or empty. handler wraps show in a callable bound to this
 * object, so the object must outlive it.
 */
#include "cli/terminal_boxes.h"

#include <cctype>

#include "platform/terminal.h"

namespace r7k::cli {
namespace {

// Input is polled in slices of this length so that Ctrl-C is noticed while a question waits.
constexpr int kInterruptCheckMs = 100;

// The box text as terminal lines: CR LF between the lines, each line indented.
std::string indentedText(const std::string& text) {
  // Example: "a\r\nb" becomes "  a\n  b".
  std::string out = "  ";
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\r\n") == 0) {
      out += "\n  ";
      ++at;
    } else {
      out += text[at];
    }
  }
  return out;
}

std::string lowered(std::string text) {
  // Lowercases the text and trims both ends, so " Yes\r" read from a CR LF terminal still matches
  // "yes".
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  return text;
}

}  // namespace

TerminalBoxes::TerminalBoxes(Console& console, Setup setup)
    : console_(console), setup_(std::move(setup)) {}

platform::MessageBoxHandler TerminalBoxes::handler() {
  return [this](platform::WindowHandle owner, const std::string& text, const std::string& caption,
                std::uint32_t style) { return show(owner, text, caption, style); };
}

int TerminalBoxes::show(platform::WindowHandle owner, const std::string& text,
                        const std::string& caption, std::uint32_t style) {
  std::string label = setup_.ownerLabel ? setup_.ownerLabel(owner) : std::string();
  if (!label.empty()) label += ": ";
  // Only a box whose low four style bits equal MB_YESNO counts as a question; every other box is
  // printed without taking the question lock.
  if ((style & 0x0F) != platform::MB_YESNO) {
    console_.printLine(console_.err(), label + "[" + caption + "] " + text);
    return platform::IDOK;
  }

  // The lock is held through printing and reading, so questions from several worker threads are
  // shown and answered one at a time.
  std::lock_guard lock(questionMutex_);
  const std::string heading = label + caption + "\n" + indentedText(text);
  const bool defaultIsNo = (style & platform::MB_DEFBUTTON2) != 0;
  switch (setup_.answer) {
    case Answer::Yes:
      console_.printLine(console_.err(), heading + "\n  answered Yes (--yes)");
      return platform::IDYES;
    case Answer::No:
      console_.printLine(console_.err(), heading + "\n  answered No (--no)");
      return platform::IDNO;
    case Answer::Ask:
      break;
  }
  if (!setup_.inputIsTerminal) {
    console_.printLine(console_.err(),
                       heading + "\n  answered No: stdin is not a terminal (use --yes or --no)");
    return platform::IDNO;
  }
  return ask(heading, defaultIsNo);
}

int TerminalBoxes::ask(const std::string& heading, bool defaultIsNo) {
  const std::string choices = defaultIsNo ? " [y/N] " : " [Y/n] ";
  console_.beginQuestion(heading + "\n  Yes or No?" + choices);
  int answer = 0;
  while (answer == 0) {
    const std::optional<std::string> line = readAnswerLine();
    // End of input, a failed wait or Ctrl-C ends the question with No, whatever the default is.
    if (!line) {
      const bool interrupted = setup_.interrupted && setup_.interrupted();
      std::fputs(
          interrupted ? "\n  answered No (interrupted)\n" : "\n  answered No (end of input)\n",
          console_.err());
      answer = platform::IDNO;
      break;
    }
    const std::string word = lowered(*line);
    if (word == "y" || word == "yes") {
      answer = platform::IDYES;
    } else if (word == "n" || word == "no") {
      answer = platform::IDNO;
    } else if (word.empty()) {
      // An empty line takes the default: No when the box's second button is the default, otherwise
      // Yes.
      answer = defaultIsNo ? platform::IDNO : platform::IDYES;
    } else {
      std::fputs(("  Please answer y or n:" + choices).c_str(), console_.err());
      std::fflush(console_.err());
    }
  }
  console_.endQuestion();
  return answer;
}

std::optional<std::string> TerminalBoxes::readAnswerLine() {
  std::string line;
  for (;;) {
    if (setup_.interrupted && setup_.interrupted()) return std::nullopt;
    const platform::InputWait ready = platform::waitForInput(setup_.inputFd, kInterruptCheckMs);
    if (ready == platform::InputWait::Failed) return std::nullopt;
    if (ready == platform::InputWait::TimedOut) continue;
    const std::optional<char> c = platform::readInputByte(setup_.inputFd);
    if (!c) return std::nullopt;
    if (*c == '\n') return line;
    line += *c;
  }
}

}  // namespace r7k::cli
