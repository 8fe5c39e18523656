#pragma once
#include <QObject>
#include <cstdint>
#include <string>

#include "dialog/box_server.h"
#include "platform/thread.h"
#include "platform/window_messages.h"

namespace r7k::app {

// The program's message boxes as modal QMessageBoxes on the GUI thread: the Qt shell of the
// dialog's box server (dialog::BoxServer), which queues the boxes other threads ask and serves
// them also while the GUI thread waits for a worker. A box is shown with a QMessageBox; another
// thread's request wakes the GUI thread with a posted event.
//
// Installed as the process's box handler for as long as it lives; constructed on the GUI thread;
// must outlive every thread that may ask a box.
class TGuiMessageBoxes : public QObject {
 public:
  explicit TGuiMessageBoxes(QObject* parent = nullptr);
  TGuiMessageBoxes(const TGuiMessageBoxes&) = delete;
  TGuiMessageBoxes& operator=(const TGuiMessageBoxes&) = delete;

  // On the GUI thread: blocks until `thread` has ended, showing the boxes that other threads ask
  // meanwhile and nothing else. A thread that was never started is not waited for.
  void waitForThread(platform::Thread& thread);

  dialog::BoxServer& server() { return server_; }

 protected:
  bool event(QEvent* event) override;

 private:
  static int show(platform::WindowHandle owner, const std::string& text, const std::string& caption,
                  std::uint32_t style);

  dialog::BoxServer server_;
};

}  // namespace r7k::app
