#include "dialog/flash_event_3069.h"

#include "dialog/dialog_run_log.h"

namespace r7k::dialog {

TFlash_event_3069::TFlash_event_3069() = default;

TFlash_event_3069::~TFlash_event_3069() { terminateAndWait(); }

void TFlash_event_3069::Execute() {
  DialogRunLog runLog(job->portNumber);
  const int result = job->RunFlash();
  job->resultCode = result;
  runLog.finish(*job);
  // The result first: the user's box must not wait for the log's storage. The dialog releases
  // this worker (waiting for its thread) only after that box, so the run's line is in the log
  // before a next run can start.
  platform::PostMessage(ownerWindow, platform::WM_FLASH_DONE, 0, 0);
  runLog.write();
}

}  // namespace r7k::dialog
