/*
 * Tests Console against one temporary file that serves as both of its streams, comparing every
 * byte written, terminal controls included. With the third constructor argument true the live
 * block is redrawn in place; with it false only printed lines appear.
 */
#include "cli/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace r7k::cli {
namespace {

// Flushes first so buffered writes reach the file, then rewinds and reads every byte back from the
// start.
std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  return text;
}

TEST(Console, LiveBlockIsRedrawnInPlaceAndMakesRoomForOtherLines) {
  std::FILE* out = std::tmpfile();
  Console console(out, out, true);
  console.drawLive({"COM1 a", "COM2 a"});
  console.drawLive({"COM1 b", "COM2 b"});
  console.drawLive({"COM1 b", "COM2 b"});  // unchanged: nothing to write
  console.printLine(out, "notice");
  console.drawLive({"COM1 b", "COM2 b"});  // the same lines again, below the notice
  // The first draw has nothing to move over; the redraw returns with \r and \033[2A, up two lines,
  // and the notice erases the block with \033[J, so the next draw starts fresh below it.
  EXPECT_EQ(contents(out),
            "\033[2KCOM1 a\n\033[2KCOM2 a\n\033[J"
            "\r\033[2A\033[2KCOM1 b\n\033[2KCOM2 b\n\033[J"
            "\r\033[2A\033[Jnotice\n"
            "\033[2KCOM1 b\n\033[2KCOM2 b\n\033[J");
  std::fclose(out);
}

TEST(Console, NoRedrawWhileAQuestionWaits) {
  std::FILE* out = std::tmpfile();
  Console console(out, out, true);
  console.drawLive({"COM1 a"});
  console.beginQuestion("Yes or No? ");
  console.drawLive({"COM1 b"});
  console.endQuestion();
  console.drawLive({"COM1 c"});
  // beginQuestion erases the block before writing the prompt; the draw while the question waits
  // writes nothing, and after endQuestion the block is drawn anew without moving up.
  EXPECT_EQ(contents(out),
            "\033[2KCOM1 a\n\033[J"
            "\r\033[1A\033[JYes or No? "
            "\033[2KCOM1 c\n\033[J");
  std::fclose(out);
}

TEST(Console, PlainOutputHasNoTerminalControls) {
  std::FILE* out = std::tmpfile();
  Console console(out, out, false);
  console.drawLive({"COM1 a"});
  console.printLine(out, "COM1: init 1/22");
  EXPECT_EQ(contents(out), "COM1: init 1/22\n");
  std::fclose(out);
}

}  // namespace
}  // namespace r7k::cli
