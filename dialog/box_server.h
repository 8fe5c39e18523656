#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "platform/window_messages.h"

namespace r7k::dialog {

// The program's boxes, shown on the GUI thread whichever thread asks.
//
// The thread that constructs the server is the GUI thread. A box asked there is shown at once. A
// box asked from another thread (the run's Yes/No questions, the serial component's notices) is
// queued, `wakeGuiThread` is called, and the asking thread blocks until the GUI thread has shown it
// and the user has answered. The GUI thread takes queued boxes from its event loop (servePending,
// which the wake-up should lead to) and while it waits for a worker thread to end
// (waitForThread), so a worker blocked in a box can never deadlock that wait.
//
// Installs itself as the process's box handler (platform::MessageBox) for its lifetime, and must
// outlive every thread that may ask a box; boxes still queued at its end are answered with their
// default button, and its end waits until their askers have taken the answer.
class BoxServer {
 public:
  // Shows one modal box on the GUI thread and returns the button pressed (IDOK, IDYES or IDNO).
  using ShowBox = std::function<int(platform::WindowHandle owner, const std::string& text,
                                    const std::string& caption, std::uint32_t style)>;

  BoxServer(ShowBox showOnGuiThread, std::function<void()> wakeGuiThread);
  ~BoxServer();
  BoxServer(const BoxServer&) = delete;
  BoxServer& operator=(const BoxServer&) = delete;

  // Any thread: shows the box (see above) and returns the button pressed.
  int ask(platform::WindowHandle owner, const std::string& text, const std::string& caption,
          std::uint32_t style);
  // GUI thread: shows the boxes queued so far, oldest first.
  void servePending();
  // GUI thread: blocks until `thread` has ended, showing the boxes that other threads ask
  // meanwhile and nothing else. A thread never resumed is not waited for.
  void waitForThread(platform::Thread& thread);

  // The answer of a box closed without a button, or never shown: OK, or the default of Yes/No.
  static int defaultAnswer(std::uint32_t style);

 private:
  struct Request {
    platform::WindowHandle owner;
    std::string text;
    std::string caption;
    std::uint32_t style;
    std::optional<int> answer;
  };

  Request* takeRequest();
  void serve(Request& request);

  ShowBox show_;
  std::function<void()> wake_;
  std::thread::id guiThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request*> pending_;
  bool closing_ = false;
  int askers_ = 0;  // threads inside ask() that wait for an answer
  std::optional<platform::ScopedMessageBoxHandler> installed_;
};

}  // namespace r7k::dialog
