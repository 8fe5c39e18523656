#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/thread.h"
#include "platform/window_messages.h"

namespace r7k::dialog {

// How the GUI thread blocks while it waits for a worker thread to end. A toolkit whose windows
// other threads may call synchronously (Windows: SendMessage to the thread's windows) supplies one
// that serves those calls while it blocks and leaves every posted message queued; without one the
// GUI thread simply sleeps until woken.
class GuiThreadWait {
 public:
  virtual ~GuiThreadWait() = default;
  // GUI thread: returns once wake() has been called since the last return (at once if it has),
  // serving meanwhile only what other threads wait for synchronously. May also return early.
  virtual void block() = 0;
  // Any thread.
  virtual void wake() = 0;
};

// The program's boxes, shown on the GUI thread whichever thread asks.
//
// The thread that constructs the server is the GUI thread. A box asked there is shown at once. A
// box asked from another thread (the run's Yes/No questions, the serial component's notices) is
// queued, `wakeGuiThread` is called, and the asking thread blocks until the GUI thread has shown it
// and the user has answered. The GUI thread takes queued boxes from its event loop (servePending,
// which the wake-up should lead to) and while it waits for a worker thread to end
// (waitForThread), so a worker blocked in a box can never deadlock that wait.
//
// Installs itself as the process's box handler (platform::MessageBox) for its lifetime. A thread
// that still holds the handler after the server's end gets the box's default answer; boxes still
// queued at the end are answered with their default button, and the end waits until their askers
// have taken the answer. A show that throws answers its box with the default button before the
// exception goes on.
class BoxServer {
 public:
  // Shows one modal box on the GUI thread and returns the button pressed (IDOK, IDYES or IDNO).
  using ShowBox = std::function<int(platform::WindowHandle owner, const std::string& text,
                                    const std::string& caption, std::uint32_t style)>;

  // `guiWait`, when given, must outlive the server.
  BoxServer(ShowBox showOnGuiThread, std::function<void()> wakeGuiThread,
            GuiThreadWait* guiWait = nullptr);
  ~BoxServer();
  BoxServer(const BoxServer&) = delete;
  BoxServer& operator=(const BoxServer&) = delete;

  // Any thread: shows the box (see above) and returns the button pressed.
  int ask(platform::WindowHandle owner, const std::string& text, const std::string& caption,
          std::uint32_t style);
  // GUI thread: shows the boxes queued so far, oldest first.
  void servePending();
  // GUI thread: blocks until `thread` has ended, showing the boxes that other threads ask
  // meanwhile and, through the GuiThreadWait, serving what they call synchronously; nothing else.
  // A thread never resumed is not waited for.
  void waitForThread(platform::Thread& thread);
  // GUI thread: true while a box that another thread asked is up (its asker waits for it).
  bool showingAskedBox() const { return showingAsked_ > 0; }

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
  // What the installed handler reaches: it outlives the server for as long as a thread holds the
  // handler, and says whether the server is still there to ask.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Request*> pending;
    bool closing = false;
    int askers = 0;  // threads inside ask() that wait for an answer
    BoxServer* server = nullptr;
  };

  static int ask(Shared& shared, platform::WindowHandle owner, const std::string& text,
                 const std::string& caption, std::uint32_t style);
  Request* takeRequest();
  void serve(Request& request);
  void wakeWaits();

  ShowBox show_;
  std::function<void()> wake_;
  GuiThreadWait* guiWait_;
  std::thread::id guiThread_;
  int showingAsked_ = 0;
  std::shared_ptr<Shared> shared_;
  std::optional<platform::ScopedMessageBoxHandler> installed_;
};

}  // namespace r7k::dialog
