#pragma once
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/window_messages.h"

class QThread;

namespace r7k::app {

// The program's message boxes, shown as modal QMessageBoxes on the GUI thread.
//
// Installed as the process's box handler for as long as it lives. A box asked on the GUI thread is
// shown at once. A box asked from another thread (the run's Yes/No questions, the serial
// component's notices) is queued here and its thread blocks until the GUI thread has shown it and
// the user has answered; the GUI thread takes such requests both from its event loop and while it
// waits for a worker thread to end (waitForThread), so a worker blocked in a box can never
// deadlock that wait. Must outlive every thread that may ask a box.
class TGuiMessageBoxes : public QObject {
 public:
  explicit TGuiMessageBoxes(QObject* parent = nullptr);
  ~TGuiMessageBoxes() override;
  TGuiMessageBoxes(const TGuiMessageBoxes&) = delete;
  TGuiMessageBoxes& operator=(const TGuiMessageBoxes&) = delete;

  // The box handler: shows the box and returns the button pressed (IDOK, IDYES or IDNO).
  int ask(platform::WindowHandle owner, const std::string& text, const std::string& caption,
          std::uint32_t style);

  // On the GUI thread: blocks until `thread` has ended, showing the boxes that other threads ask
  // meanwhile and nothing else. A thread that was never started is not waited for.
  void waitForThread(QThread& thread);

 protected:
  bool event(QEvent* event) override;

 private:
  struct Request {
    platform::WindowHandle owner;
    std::string text;
    std::string caption;
    std::uint32_t style;
    std::optional<int> answer;
  };

  int show(platform::WindowHandle owner, const std::string& text, const std::string& caption,
           std::uint32_t style);
  Request* takeRequest();
  void answer(Request& request, int button);
  void showPendingRequests();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request*> pending_;
  bool closing_ = false;
  std::optional<platform::ScopedMessageBoxHandler> installed_;
};

}  // namespace r7k::app
