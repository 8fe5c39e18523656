/*
 * Tests TerminalBoxes, which answers message boxes from the terminal: scripted answers, a stdin
 * that is not a terminal, typed replies read from a pipe, interruption, end of input, and two
 * threads asking at once. Its text goes to the console's error stream, read back from a temporary
 * file.
 */
#include "cli/terminal_boxes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

namespace r7k::cli {
namespace {

constexpr std::uint32_t kQuestionStyle = 308;  // Yes/No, exclamation, No the default
const std::string kQuestion = "Wrong modem type. Flash update not supported";

// A console writing into temporary files, and a pipe standing in for the typed answers.
class BoxesTest : public ::testing::Test {
 protected:
  // A plain console over two temporary files; the pipe's read end stands in for stdin.
  BoxesTest() : out_(std::tmpfile()), err_(std::tmpfile()), console_(out_, err_, false) {
    if (::pipe(input_) != 0) throw std::runtime_error("no pipe");
  }
  // The write end may already be closed by closeInput, which marks it -1.
  ~BoxesTest() override {
    ::close(input_[0]);
    if (input_[1] >= 0) ::close(input_[1]);
    std::fclose(out_);
    std::fclose(err_);
  }

  // Each handler gets the answer mode, the pipe's read end, whether to treat it as a terminal, a
  // callback reporting interruption, and a callback naming the window, which always gives COM2 so
  // every message starts with "COM2:".
  TerminalBoxes boxes(Answer answer, bool inputIsTerminal) {
    return TerminalBoxes(
        console_, {answer, input_[0], inputIsTerminal, [this] { return interrupted_.load(); },
                   [](platform::WindowHandle) { return std::string("COM2"); }});
  }
  void type(const std::string& text) {
    ASSERT_EQ(::write(input_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void closeInput() {
    ::close(input_[1]);
    input_[1] = -1;
  }
  // The error file is never cleared, so it also holds the output of every earlier question in the
  // test.
  std::string errText() {
    std::fflush(err_);
    std::string text;
    std::rewind(err_);
    for (int c; (c = std::fgetc(err_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // Searching again from one past each match counts overlapping occurrences too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  std::FILE* out_;
  std::FILE* err_;
  Console console_;
  int input_[2] = {-1, -1};
  std::atomic<bool> interrupted_{false};
};

TEST_F(BoxesTest, ScriptedAnswersAndNoTerminalAnswerWithoutReading) {
  const struct {
    Answer answer;
    bool terminal;
    int expected;
    const char* said;
  } cases[] = {
      {Answer::Yes, false, platform::IDYES, "answered Yes (--yes)"},
      {Answer::No, true, platform::IDNO, "answered No (--no)"},
      {Answer::Ask, false, platform::IDNO,
       "answered No: stdin is not a terminal (use --yes or --no)"},
  };
  for (const auto& c : cases) {
    auto handler = boxes(c.answer, c.terminal);
    // The pipe stays empty here, so a read would block: Yes and No answer without reading, and Ask
    // with no terminal answers No at once; since err keeps earlier cases, each checks only that
    // its own lines appear.
    EXPECT_EQ(handler.show(nullptr, kQuestion, "FLASH ERROR !!", kQuestionStyle), c.expected);
    const std::string err = errText();
    EXPECT_NE(err.find("COM2: FLASH ERROR !!\n  " + kQuestion + "\n  " + c.said), std::string::npos)
        << err;
  }
}

TEST_F(BoxesTest, TypedAnswersOnTheTerminal) {
  const struct {
    std::string typed;
    int expected;
  } cases[] = {
      {"y\n", platform::IDYES},          {"YES\n", platform::IDYES},
      {" n \n", platform::IDNO},         {"\n", platform::IDNO},  // No is the default button
      {"maybe\nyes\n", platform::IDYES},
  };
  for (const auto& c : cases) {
    auto handler = boxes(Answer::Ask, true);
    // The reply is in the pipe before show reads it, so the call does not block.
    type(c.typed);
    EXPECT_EQ(handler.show(nullptr, kQuestion, "FLASH ERROR !!", kQuestionStyle), c.expected)
        << c.typed;
  }
  const std::string err = errText();
  // The unclear maybe is met with "Please answer y or n" rather than the full prompt, so the full
  // prompt counts once per question.
  EXPECT_EQ(count(err, "Yes or No? [y/N]"), 5u);
  EXPECT_EQ(count(err, "Please answer y or n"), 1u);
}

TEST_F(BoxesTest, EndOfInputAndCtrlCAnswerNo) {
  auto handler = boxes(Answer::Ask, true);
  // show blocks on the empty pipe in another thread; it must notice the interrupted flag while
  // waiting and return No within five seconds.
  auto answer = std::async(std::launch::async, [&] {
    return handler.show(nullptr, kQuestion, "FLASH ERROR !!", kQuestionStyle);
  });
  interrupted_ = true;
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(answer.get(), platform::IDNO);
  EXPECT_NE(errText().find("answered No (interrupted)"), std::string::npos);

  interrupted_ = false;
  // Closing the write end makes the next read see end of input, which also answers No.
  closeInput();
  EXPECT_EQ(handler.show(nullptr, kQuestion, "FLASH ERROR !!", kQuestionStyle), platform::IDNO);
  EXPECT_NE(errText().find("answered No (end of input)"), std::string::npos);
}

TEST_F(BoxesTest, QuestionsFromTwoWorkersAreAskedOneAfterTheOther) {
  auto handler = boxes(Answer::Ask, true);
  auto ask = [&] {
    return std::async(std::launch::async, [&] {
      return handler.show(nullptr, kQuestion, "FLASH ERROR !!", kQuestionStyle);
    });
  };
  auto waitForPrompts = [&](std::size_t wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count(errText(), "Yes or No?") < wanted && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return count(errText(), "Yes or No?");
  };
  auto first = ask();
  auto second = ask();
  ASSERT_EQ(waitForPrompts(1), 1u);
  // The second prompt must appear only after the first question is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrongly early prompt
  EXPECT_EQ(count(errText(), "Yes or No?"), 1u);
  type("y\n");
  ASSERT_EQ(waitForPrompts(2), 2u);
  type("n\n");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Which worker gets the y is not fixed, so only the sum of the two answers is checked.
  EXPECT_EQ(first.get() + second.get(), platform::IDYES + platform::IDNO);
}

TEST_F(BoxesTest, NoticesArePrintedAndAnsweredOk) {
  auto handler = boxes(Answer::No, false);
  // An OK box with an information icon is printed as a notice with its title in brackets and
  // answered OK, even with No as the answer mode.
  EXPECT_EQ(handler.show(nullptr, "Port COM2 not found", "Error opening port",
                         platform::MB_OK | platform::MB_ICONINFORMATION),
            platform::IDOK);
  EXPECT_NE(errText().find("COM2: [Error opening port] Port COM2 not found\n"), std::string::npos);
}

}  // namespace
}  // namespace r7k::cli
