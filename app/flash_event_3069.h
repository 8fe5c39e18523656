#pragma once
#include <QThread>

#include "job/mass_flash_3069.h"
#include "platform/window_messages.h"

namespace r7k::app {

// The worker thread of one flashing run. Created suspended: the dialog sets `job` and
// `ownerWindow`, then starts it at the highest priority (which Linux's default scheduling policy
// ignores). Its body runs the job, stores the result code in the job and then posts WM_FLASH_DONE
// to the owner, so the owner reads the code only after it has been written. The object is never
// restarted and is released only by the dialog; releasing it (destroying it) waits until its thread
// has ended.
class TFlash_event_3069 : public QThread {
 public:
  TFlash_event_3069();
  ~TFlash_event_3069() override;
  TFlash_event_3069(const TFlash_event_3069&) = delete;
  TFlash_event_3069& operator=(const TFlash_event_3069&) = delete;

  platform::WindowHandle ownerWindow = nullptr;  // receives WM_FLASH_DONE
  CMassFlash_3069* job = nullptr;                // the dialog's job record; not owned

 protected:
  void run() override;
  // The thread body: one flashing run, its code stored, WM_FLASH_DONE posted.
  virtual void Execute();
};

}  // namespace r7k::app
