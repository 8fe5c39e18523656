#pragma once
#include <chrono>
#include <optional>

#include "job/mass_flash_3069.h"
#include "platform/serial_api.h"
#include "records/run_log.h"
#include "records/wire_recorder.h"

namespace r7k::dialog {

// The dialog's entry in the run log for one run: from its construction on the worker thread to
// finish() it watches the port's wire (the last bytes, a device that hangs up); finish() takes
// down the run's line (its duration ends there) and write() appends it to the run log in the
// state folder. The two are apart so that the worker can post the run's end between them: slow
// storage then delays nothing the user waits for. The dialog's boxes stay as they are: a log
// that cannot be written is passed over in silence.
class DialogRunLog {
 public:
  explicit DialogRunLog(std::int32_t portNumber);
  DialogRunLog(const DialogRunLog&) = delete;
  DialogRunLog& operator=(const DialogRunLog&) = delete;

  // Takes down the line of the run that just ended on `job`.
  void finish(const CMassFlash_3069& job);
  // Appends the line taken down; false when the log was not written (or nothing was taken down).
  bool write();

 private:
  std::string portName_;
  std::chrono::steady_clock::time_point started_;
  records::WireRecorder wire_;
  platform::ScopedSerialApi watching_;
  std::optional<records::RunRecord> record_;
};

}  // namespace r7k::dialog
