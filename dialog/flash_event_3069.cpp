#include "dialog/flash_event_3069.h"

#include "dialog/dialog_run_log.h"

namespace r7k::dialog {

TFlash_event_3069::TFlash_event_3069() = default;

TFlash_event_3069::~TFlash_event_3069() { terminateAndWait(); }

void TFlash_event_3069::Execute() {
  DialogRunLog runLog(job->portNumber);
  const int result = job->RunFlash();
  job->resultCode = result;
  runLog.write(*job);
  platform::PostMessage(ownerWindow, platform::WM_FLASH_DONE, 0, 0);
}

}  // namespace r7k::dialog
