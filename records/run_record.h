#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/mass_flash_3069.h"
#include "records/diagnosis.h"
#include "records/json_line.h"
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
  std::string pacing;            // "paced", "unpaced" or "unknown": what the run learnt of the line
  int earlyBytes = 0;            // bytes dropped because they could not answer their frame
  int longestAnswerMs = -1;      // longest delay from a data packet leaving to its answer; -1: none
  bool resumedInLoader = false;  // a retry found the loader running and skipped identification
  // The median delay of the full packets' answers after they could have left the wire; -1: none.
  int answerDelayMs = -1;
  // Answers that came late, with their likely cause, cost and fix (adapter_latency.h); empty
  // when they came in time.
  std::string lateAnswers;
  // The run was given up by a second Ctrl-C while it went on: its result is not known.
  bool abandoned = false;
  // On failure only:
  std::string modemReply;
  std::optional<int> lastBlock;
  std::optional<int> packetsSent;
  std::optional<int> status;  // the loader's answer to the last frame
  bool eraseBegan = false;
  bool deviceFailed = false;
  bool outOfStep = false;    // a byte came where no answer was due, and ended the run
  bool mixedAnswer = false;  // an answer held an ACK and another byte
  bool lateAnswer = false;   // a byte came after the last packet's answer
  bool writeFailed = false;  // a frame did not go out whole
  std::vector<std::string> diagnosis;
  std::string advice;
  std::string lastBytes;  // the last bytes exchanged, "TX .. RX .."
};

inline constexpr std::int32_t kAbandonedResult = -1;

// "2026-12-12T19:05:03Z"
std::string utcTimestamp(std::chrono::system_clock::time_point when);

// The record of the run that just ended on `job`, with what its wire saw. The caller adds the
// program, version, port, device, attempt and duration.
RunRecord recordOfRun(const CMassFlash_3069& job, const WireSummary& wire);

// Sets `lateAnswers` from the run's answer delays and the adapter behind `record.device` (set the
// device first).
void addLateAnswers(RunRecord& record, const RunFacts& facts);

// The record as a JSON object; strings as byteString, so a modem's reply reads back byte for byte.
Json toJson(const RunRecord& record);
std::string toJsonLine(const RunRecord& record);
// Nothing when the line is not a run record (a damaged or foreign line).
std::optional<RunRecord> parseRunRecord(std::string_view line);

}  // namespace r7k::records
