#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/mass_flash_3069.h"
#include "records/diagnosis.h"
#include "records/wire_recorder.h"

namespace r7k::records {

// One run as the run log keeps it and as `--json` shows it: one JSON object on one line.
struct RunRecord {
  std::string time;         // when the run ended, UTC: "2026-12-12T19:05:03Z"
  std::string program;      // "r7kflash" or "r7kflash-cli"
  std::string toolVersion;  // "4.0.15.2"
  std::string port;         // the port as the user knows it: "COM3" or "/dev/ttyUSB0"
  std::string device;       // the device it reached: "/dev/ttyUSB0"
  int attempt = 1;          // 1, or the try of a port re-run after a failure
  std::int32_t resultCode = 0;
  std::string resultText;
  std::string phase;  // the phase the run reached (job/run_facts.h)
  std::uint32_t bytesProgrammed = 0;
  double seconds = 0;
  // On failure only:
  std::string modemReply;
  std::optional<int> lastBlock;
  std::optional<int> packetsSent;
  std::optional<int> status;  // the loader's answer to the last frame
  bool eraseBegan = false;
  bool deviceFailed = false;
  std::vector<std::string> diagnosis;
  std::string advice;
  std::string lastBytes;  // the last bytes exchanged, "TX .. RX .."
};

// "2026-12-12T19:05:03Z"
std::string utcTimestamp(std::chrono::system_clock::time_point when);

// The record of the run that just ended on `job`, with what its wire saw. The caller adds the
// program, version, port, device, attempt and duration.
RunRecord recordOfRun(const CMassFlash_3069& job, const WireSummary& wire);

std::string toJsonLine(const RunRecord& record);
// Nothing when the line is not a run record (a damaged or foreign line).
std::optional<RunRecord> parseRunRecord(std::string_view line);

}  // namespace r7k::records
