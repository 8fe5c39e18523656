// The box server: boxes asked from other threads are shown on the GUI thread, from its event loop
// or while it waits for a worker, and every asker gets its answer; none is left blocked, not by a
// show that throws nor by a server that has gone. The wait for a worker also serves the calls that
// other threads make synchronously into the GUI thread.
#include "dialog/box_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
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

// Waits up to 10 s for `thread` to end. A thread blocked for good could never be joined, so the
// test program ends there with the reason instead of hanging.
void endsOrExit(const platform::Thread& thread, const char* reason) {
  for (int i = 0; i < 1000 && !thread.Finished(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (thread.Finished()) return;
  std::fprintf(stderr, "FAILED: %s\n", reason);
  std::fflush(stderr);
  std::_Exit(1);
}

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

// A handler copied while its server lived and called after the server's end (here a new server
// sits in the same place) answers with the default button and reaches neither server.
TEST(BoxServer, HandlerHeldPastTheServersEndAnswersWithTheDefault) {
  ShownBoxes first;
  ShownBoxes second;
  std::optional<BoxServer> server;
  server.emplace(
      [&first](platform::WindowHandle, const std::string& text, const std::string&, std::uint32_t) {
        first.texts.push_back(text);
        return platform::IDYES;
      },
      [] {});
  const platform::MessageBoxHandler held = platform::installedMessageBoxHandler();
  server.reset();
  server.emplace(
      [&second](platform::WindowHandle, const std::string& text, const std::string&,
                std::uint32_t) {
        second.texts.push_back(text);
        return platform::IDYES;
      },
      [&second] {
        std::lock_guard lock(second.mutex);
        second.wake = true;
      });

  auto asked = std::async(std::launch::async, [&held] {
    return held(nullptr, "Go on?", "FLASH ERROR !!", platform::MB_YESNO | platform::MB_DEFBUTTON2);
  });
  ASSERT_EQ(asked.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the asker waits for a server that is gone";
  EXPECT_EQ(asked.get(), platform::IDNO);
  server->servePending();
  EXPECT_TRUE(first.texts.empty());
  EXPECT_TRUE(second.texts.empty());
  std::lock_guard lock(second.mutex);
  EXPECT_FALSE(second.wake);
}

// A show that throws, in the event loop and in the wait for a thread: the exception reaches the
// GUI thread's caller and the asker gets the default answer instead of waiting for ever.
TEST(BoxServer, ThrowingShowLeavesNoAskerBlocked) {
  for (const bool inWait : {false, true}) {
    ShownBoxes shown;
    BoxServer server([](platform::WindowHandle, const std::string&, const std::string&,
                        std::uint32_t) -> int { throw std::runtime_error("no box"); },
                     [&shown] {
                       std::lock_guard lock(shown.mutex);
                       shown.wake = true;
                       shown.woken.notify_all();
                     });
    AskingWorker worker;
    worker.Resume();
    if (!inWait) {
      ASSERT_TRUE(shown.waitForWake());
    }
    EXPECT_THROW(inWait ? server.waitForThread(worker) : server.servePending(), std::runtime_error)
        << "in the wait: " << inWait;
    endsOrExit(worker, "the asker of a box whose show threw still waits for its answer");
    EXPECT_EQ(worker.answer.load(), platform::IDNO);
  }
}

// A GUI thread's wait that serves calls other threads make synchronously into it, as a window
// serves SendMessage: a call waits until the GUI thread has run it (here at most 10 s, so that a
// wait that never serves fails the test instead of hanging it).
class SynchronousCalls : public GuiThreadWait {
 public:
  void block() override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return woken_ || !calls_.empty(); });
    woken_ = false;
    while (!calls_.empty()) {
      std::function<void()> call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
      lock.lock();
    }
  }
  void wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    changed_.notify_all();
  }
  // Any other thread: true once the GUI thread has run `call`.
  bool callOnGuiThread(std::function<void()> call) {
    auto done = std::make_shared<std::promise<void>>();
    auto served = done->get_future();
    {
      std::lock_guard lock(mutex_);
      calls_.push_back([call = std::move(call), done] {
        call();
        done->set_value();
      });
      changed_.notify_all();
    }
    return served.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;
  std::deque<std::function<void()>> calls_;
};

class CallingWorker : public platform::Thread {
 public:
  explicit CallingWorker(SynchronousCalls& calls) : calls_(calls) {}
  ~CallingWorker() override { terminateAndWait(); }
  std::atomic<bool> served = false;
  std::atomic<bool> onGuiThread = false;
  std::thread::id guiThread;

 protected:
  void Execute() override {
    served =
        calls_.callOnGuiThread([this] { onGuiThread = std::this_thread::get_id() == guiThread; });
    // and a box after it: both kinds of call are served in the one wait
    platform::MessageBox(nullptr, "Port failed", "Port failed", platform::MB_OK);
  }

 private:
  SynchronousCalls& calls_;
};

TEST(BoxServer, WaitForAThreadServesItsSynchronousCallsAndBoxes) {
  ShownBoxes shown;
  SynchronousCalls calls;
  BoxServer server(
      [&shown](platform::WindowHandle, const std::string& text, const std::string&, std::uint32_t) {
        shown.threads.push_back(std::this_thread::get_id());
        shown.texts.push_back(text);
        return platform::IDOK;
      },
      [] {}, &calls);
  CallingWorker worker(calls);
  worker.guiThread = std::this_thread::get_id();
  worker.Resume();
  server.waitForThread(worker);
  EXPECT_TRUE(worker.served) << "the wait never served the worker's call";
  EXPECT_TRUE(worker.onGuiThread);
  EXPECT_EQ(shown.texts, std::vector<std::string>{"Port failed"});
  EXPECT_EQ(shown.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
}  // namespace r7k::dialog::test
