#pragma once
#include <atomic>

#include "app_win32/sent_message_wait.h"
#include "dialog/box_server.h"

struct HWND__;

namespace r7k::app_win32 {

// The program's boxes as Win32 message boxes owned by the dialog window: modal to it, shown on
// the GUI thread. A box that another thread asks (the run's Yes/No questions, the serial
// component's notices) wakes the GUI thread with a private message to the dialog, whose procedure
// serves it; while the GUI thread waits for a worker the box server shows them itself, and the
// wait serves the messages other threads send to the GUI thread's windows (SentMessageWait).
class DialogBoxes {
 public:
  DialogBoxes();
  DialogBoxes(const DialogBoxes&) = delete;
  DialogBoxes& operator=(const DialogBoxes&) = delete;

  // The window that owns the boxes and receives the wake-up; null before it exists and after it
  // is gone (boxes are then shown without an owner).
  void setOwner(HWND__* window) { owner_.store(window); }
  dialog::BoxServer& server() { return server_; }

 private:
  std::atomic<HWND__*> owner_{nullptr};
  SentMessageWait wait_;
  dialog::BoxServer server_;  // last: it may call back into owner_ as soon as it exists
};

}  // namespace r7k::app_win32
