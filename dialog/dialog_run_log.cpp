/*
 * Keeps the run-log line of one dialog run. The constructor names the port, starts the clock and
 * installs the wire recorder as the serial seam. finish() builds the record from the job and the
 * wire summary. write() appends that record, and returns false when finish() never ran.
 */
#include "dialog/dialog_run_log.h"

#include <filesystem>
#include <system_error>

#include "platform/port_names.h"
#include "platform/resources.h"

namespace r7k::dialog {

DialogRunLog::DialogRunLog(std::int32_t portNumber)
    : portName_("\\\\.\\COM" + std::to_string(portNumber)),
      started_(std::chrono::steady_clock::now()),
      wire_(platform::serialApi()),
      watching_(wire_) {
  wire_.begin(portName_);
}

void DialogRunLog::finish(const CMassFlash_3069& job) {
  records::RunRecord& record = record_.emplace(records::recordOfRun(job, wire_.summary(portName_)));
  record.program = "r7kflash";
  record.toolVersion = platform::LoadString(17);
  // Drops the four-character "\\.\" prefix: "\\.\COM3" becomes "COM3".
  record.port = portName_.substr(4);
  std::error_code ec;
  const std::string reached = platform::resolvePortName(portName_);
  const auto device = std::filesystem::canonical(reached, ec);
  // If canonical() fails, the resolved name is kept as the device.
  record.device = ec ? reached : device.string();
  records::addLateAnswers(record, job.facts);
  record.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

bool DialogRunLog::write() {
  if (!record_) return false;
  std::string error;
  return records::RunLog::inStateFolder().append(*record_, error);
}

}  // namespace r7k::dialog
