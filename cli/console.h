#pragma once
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace r7k::cli {

// The program's output, shared by the progress display, the questions and the notices that
// worker threads print. On a terminal the live display is a block of lines at the bottom that is
// redrawn in place; any other line is printed above it and the block is drawn anew below.
class Console {
 public:
  // `live`: stdout is a terminal and the progress block is drawn in place.
  Console(std::FILE* out, std::FILE* err, bool live);

  bool live() const { return live_; }

  // Prints `text` and a line end on `stream` (the console's out or err).
  void printLine(std::FILE* stream, const std::string& text);

  // Replaces the live block with `lines` (unless it shows them already); does nothing while a
  // question waits for its answer.
  void drawLive(const std::vector<std::string>& lines);

  // Leaves the live block on the screen as it stands; later lines follow below it.
  void keepLiveBlock();

  // A question is on the screen: the live block is cleared and not redrawn until endQuestion.
  // `prompt` is printed on err without a line end.
  void beginQuestion(const std::string& prompt);
  void endQuestion();

  std::FILE* out() const { return out_; }
  std::FILE* err() const { return err_; }

 private:
  void clearLiveBlock();
  std::size_t columns() const;

  std::mutex mutex_;
  std::FILE* out_;
  std::FILE* err_;
  bool live_;
  std::size_t drawnLines_ = 0;
  std::vector<std::string> shown_;  // the live block on the screen, when drawnLines_ > 0
  bool questionPending_ = false;
};

}  // namespace r7k::cli
