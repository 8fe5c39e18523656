#pragma once
#include "job/mass_flash_3069.h"
#include "platform/thread.h"
#include "platform/window_messages.h"

namespace r7k::dialog {

// The worker thread of one flashing run. Created suspended: the dialog sets `job` and
// `ownerWindow`, asks for the highest priority and resumes it. Its body runs the job, stores the
// result code in the job and only then posts WM_FLASH_DONE to the owner, so the owner reads the
// code after it has been written. The object is never restarted and is released only by the
// dialog; releasing it (destroying it) waits until its thread has ended.
class TFlash_event_3069 : public platform::Thread {
 public:
  TFlash_event_3069();
  ~TFlash_event_3069() override;

  platform::WindowHandle ownerWindow = nullptr;  // receives WM_FLASH_DONE
  CMassFlash_3069* job = nullptr;                // the dialog's job record; not owned

 protected:
  // The thread body: one flashing run, its code stored, WM_FLASH_DONE posted, then the run's
  // line appended to the run log.
  void Execute() override;
};

}  // namespace r7k::dialog
