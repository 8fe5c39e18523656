#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dialog/box_server.h"
#include "dialog/dialog_view.h"
#include "dialog/single_flash_behaviour.h"
#include "platform/testing/recorders.h"
#include "platform/window_messages.h"

namespace r7k::dialog::test {

// The dialog window's message queue, as a toolkit keeps one: posts from any thread, taken in order
// on the GUI thread. Also what wakes the GUI thread when another thread has asked a box.
class WindowQueue : public platform::MessageReceiver {
 public:
  void post(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void wake();
  std::optional<platform::MessageRecorder::Post> take();
  // Blocks until a post or a wake-up came since the last call, or `limit` has passed.
  void waitForWork(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<platform::MessageRecorder::Post> posts_;
  bool woken_ = false;
};

// A view that keeps, in order, every call the behaviour makes and every box shown (one line each,
// e.g. "enable peruuta 0", "range prog_bar 4620", "position init_bar 0", "box Information: ...");
// its close path asks the behaviour, as a toolkit's does.
class RecordingView : public DialogView {
 public:
  void enableControl(Control control, bool enabled) override;
  void setBarRange(Bar bar, int maximum) override;
  void setBarPosition(Bar bar, int position) override;
  int selectedPort() const override { return port; }
  platform::WindowHandle dialogWindow() override { return &window; }
  platform::WindowHandle barWindow(Bar bar) override;
  void repost(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override;
  void requestClose() override;

  std::vector<std::string> log;
  int port = 0;
  WindowQueue window;
  platform::MessageRecorder initBar;
  platform::MessageRecorder progBar;
  SingleFlashBehaviour* behaviour = nullptr;
  bool closed = false;  // a close request went through
};

// One dialog on the test's thread, which plays the GUI thread: the view, the box server and the
// behaviour, and the event loop that a toolkit would run.
class DialogHarness {
 public:
  struct Box {
    std::string caption;
    std::string text;
    std::uint32_t style;
  };

  DialogHarness();

  // The event loop: serves the boxes other threads ask and hands the window's messages to the
  // behaviour, until `done` holds; false when `limitMs` passed first.
  bool runUntil(const std::function<bool()>& done, int limitMs);
  // What a modal box's own event loop does while it is up: hands over what is queued now.
  void deliverQueued();

  // Index of the first log line starting with `prefix` at or after `from`; -1 when none.
  int find(const std::string& prefix, int from = 0) const;

  std::vector<Box> boxes;                 // every box shown, in order
  std::function<void(const Box&)> onBox;  // runs while the box is up
  std::deque<int> answers;                // buttons to press, in order; default button after

  RecordingView view;
  BoxServer server;
  SingleFlashBehaviour behaviour;  // last: its end waits for a worker, which may still ask a box
};

}  // namespace r7k::dialog::test
