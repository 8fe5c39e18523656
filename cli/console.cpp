/*
 * Routes all output through one mutex, so worker notices, questions and the redrawn progress block
 * never interleave. Any plain line or question first erases the live block by moving the cursor up
 * over the counted lines, and a later drawLive paints it again below.
 */
#include "cli/console.h"

#include "platform/terminal.h"

namespace r7k::cli {

Console::Console(std::FILE* out, std::FILE* err, bool live) : out_(out), err_(err), live_(live) {}

void Console::printLine(std::FILE* stream, const std::string& text) {
  std::lock_guard lock(mutex_);
  clearLiveBlock();
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void Console::drawLive(const std::vector<std::string>& lines) {
  std::lock_guard lock(mutex_);
  if (!live_ || questionPending_) return;
  // An unchanged block is not repainted, so the periodic redraw does not flicker when progress has
  // not moved.
  if (drawnLines_ > 0 && lines == shown_) return;
  // A line wider than the terminal would wrap and spoil the count of lines to move back over.
  const std::size_t width = columns() - 1;
  if (drawnLines_ > 0) std::fprintf(out_, "\r\033[%zuA", drawnLines_);
  for (const std::string& line : lines)
    std::fprintf(out_, "\033[2K%s\n", line.substr(0, width).c_str());
  // Erases whatever the previous block left below, when the new block has fewer lines than the old
  // one.
  std::fputs("\033[J", out_);
  std::fflush(out_);
  drawnLines_ = lines.size();
  shown_ = lines;
}

void Console::keepLiveBlock() {
  std::lock_guard lock(mutex_);
  // With the count at zero, the next clear or draw does not move up over the old block, so the old
  // block stays on the screen.
  drawnLines_ = 0;
}

void Console::beginQuestion(const std::string& prompt) {
  std::lock_guard lock(mutex_);
  clearLiveBlock();
  questionPending_ = true;
  std::fputs(prompt.c_str(), err_);
  std::fflush(err_);
}

void Console::endQuestion() {
  std::lock_guard lock(mutex_);
  questionPending_ = false;
}

void Console::clearLiveBlock() {
  if (!live_ || drawnLines_ == 0) return;
  std::fprintf(out_, "\r\033[%zuA\033[J", drawnLines_);
  std::fflush(out_);
  drawnLines_ = 0;
}

std::size_t Console::columns() const { return platform::terminalColumns(out_); }

}  // namespace r7k::cli
