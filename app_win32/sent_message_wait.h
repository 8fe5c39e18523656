#pragma once
#include "dialog/box_server.h"

namespace r7k::app_win32 {

// The GUI thread's wait for a worker on Windows: it blocks in MsgWaitForMultipleObjectsEx on its
// own event and on QS_SENDMESSAGE, and serves the messages that other threads and processes send
// to the thread's windows (PeekMessage with PM_QS_SENDMESSAGE, which removes nothing), so that
// their SendMessage returns while the run goes on. Posted messages, the run's own among them, stay
// queued for the message loop after the wait.
class SentMessageWait : public dialog::GuiThreadWait {
 public:
  SentMessageWait();  // throws std::runtime_error when the system gives no event
  ~SentMessageWait() override;
  SentMessageWait(const SentMessageWait&) = delete;
  SentMessageWait& operator=(const SentMessageWait&) = delete;

  void block() override;
  void wake() override;

 private:
  void* event_;
};

}  // namespace r7k::app_win32
