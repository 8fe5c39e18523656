#pragma once
#include <chrono>

#include "job/mass_flash_3069.h"
#include "platform/serial_api.h"
#include "records/run_log.h"
#include "records/wire_recorder.h"

namespace r7k::dialog {

// The dialog's entry in the run log for one run: from its construction on the worker thread to
// write() it watches the port's wire (the last bytes, a device that hangs up), then write()
// appends one line for the run to the run log in the state folder. The dialog's boxes stay as
// they are: a log that cannot be written is passed over in silence.
class DialogRunLog {
 public:
  explicit DialogRunLog(std::int32_t portNumber);
  DialogRunLog(const DialogRunLog&) = delete;
  DialogRunLog& operator=(const DialogRunLog&) = delete;

  // Appends the line of the run that just ended on `job`; false when the log was not written.
  bool write(const CMassFlash_3069& job);

 private:
  std::string portName_;
  std::chrono::steady_clock::time_point started_;
  records::WireRecorder wire_;
  platform::ScopedSerialApi watching_;
};

}  // namespace r7k::dialog
