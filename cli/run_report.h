#pragma once
#include <string>
#include <vector>

#include "records/run_record.h"

namespace r7k::cli {

// The lines after a failed run's result: what the run saw, then one line of advice.
//   "COM3:   the modem reports VHF, this image is UHF"
//   "COM3:   advice: ..."
std::vector<std::string> diagnosisLines(const std::string& label, const records::RunRecord& run);

// A try that failed and is followed by another: "COM3: try 1 of 3 failed: result 1: ...".
std::string attemptLine(const std::string& label, const records::RunRecord& run, int tries);

// The end summary when runs failed: "2 of 5 runs failed: COM2 (1), /dev/ttyUSB0 (100)."
std::string failureSummary(const std::vector<std::pair<std::string, std::int32_t>>& failed,
                           std::size_t total, bool interrupted);

// The --json object of one port: its last try's record and how many tries it took.
std::string jsonResult(const records::RunRecord& run, int tries, const std::string& imageVerdict);

}  // namespace r7k::cli
