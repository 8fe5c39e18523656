// The box server: boxes asked from other threads are shown on the GUI thread, from its event loop
// or while it waits for a worker, and every asker gets its answer; none is left blocked.
#include "dialog/box_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace r7k::dialog::test {
namespace {

// Boxes as a GUI thread shows them: records the thread and the box, presses `answer`.
struct ShownBoxes {
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  std::vector<std::thread::id> threads;
  std::vector<std::string> texts;
  int answer = platform::IDYES;

  BoxServer makeServer() {
    return BoxServer(
        [this](platform::WindowHandle, const std::string& text, const std::string&, std::uint32_t) {
          threads.push_back(std::this_thread::get_id());
          texts.push_back(text);
          return answer;
        },
        [this] {
          std::lock_guard lock(mutex);
          wake = true;
          woken.notify_all();
        });
  }
  bool waitForWake() {
    std::unique_lock lock(mutex);
    return woken.wait_for(lock, std::chrono::seconds(10), [this] { return wake; });
  }
};

// A worker that asks one Yes/No box through the process's box handler, as the run does.
class AskingWorker : public platform::Thread {
 public:
  ~AskingWorker() override { terminateAndWait(); }
  std::atomic<int> answer = 0;

 protected:
  void Execute() override {
    answer = platform::MessageBox(nullptr, "Go on?", "FLASH ERROR !!",
                                  platform::MB_YESNO | platform::MB_DEFBUTTON2);
  }
};

TEST(BoxServer, BoxAskedDuringTheWaitForAThreadIsShownAndAnswered) {
  ShownBoxes shown;
  BoxServer server = shown.makeServer();
  AskingWorker worker;
  worker.Resume();
  server.waitForThread(worker);  // would never return if the box were left to the event loop

  EXPECT_EQ(worker.answer.load(), platform::IDYES);
  ASSERT_EQ(shown.texts, std::vector<std::string>{"Go on?"});
  EXPECT_EQ(shown.threads[0], std::this_thread::get_id());
}

TEST(BoxServer, BoxAskedFromAnotherThreadWakesTheEventLoopWhichShowsIt) {
  ShownBoxes shown;
  shown.answer = platform::IDNO;
  BoxServer server = shown.makeServer();
  auto asked = std::async(std::launch::async, [] {
    return platform::MessageBox(nullptr, "Port failed", "Port failed", platform::MB_YESNO);
  });
  ASSERT_TRUE(shown.waitForWake());
  server.servePending();
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(asked.get(), platform::IDNO);
  EXPECT_EQ(shown.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST(BoxServer, BoxesLeftUnshownAtTheEndGetTheirDefaultAnswer) {
  ShownBoxes shown;
  std::future<int> asked;
  {
    BoxServer server = shown.makeServer();
    asked = std::async(std::launch::async, [] {
      return platform::MessageBox(nullptr, "Go on?", "FLASH ERROR !!",
                                  platform::MB_YESNO | platform::MB_DEFBUTTON2);
    });
    ASSERT_TRUE(shown.waitForWake());
  }
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(asked.get(), platform::IDNO);
  EXPECT_TRUE(shown.texts.empty());
}

TEST(BoxServer, ThreadNeverStartedIsNotWaitedFor) {
  ShownBoxes shown;
  BoxServer server = shown.makeServer();
  AskingWorker suspended;
  server.waitForThread(suspended);
  EXPECT_TRUE(suspended.Suspended());
  EXPECT_TRUE(shown.texts.empty());
}

}  // namespace
}  // namespace r7k::dialog::test
