#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/json_line.h"

namespace r7k::sim {

// Phases a run passes through, in the order a healthy run reaches them.
enum class Phase {
  Waiting,          // no tool on the line yet
  Connected,        // the tool opened the port
  Request,          // "MJDUHFV" received
  Reply,            // the reply sent (the firmware then starts the loader)
  Loader,           // the loader listens for ENQ
  Synced,           // ENQ answered with ACK
  EraseSelected,    // 'H' accepted
  Erasing,          // first block erased
  EraseEnded,       // end of erasure accepted
  ProgramSelected,  // 'C' accepted
  Programming,      // first data packet accepted
  Ended,            // the run is over (see endReason)
};
const char* phaseName(Phase phase);

struct PhaseEntry {
  Phase phase = Phase::Waiting;
  double atMs = 0;         // since the simulator started
  std::uint32_t baud = 0;  // speed of the tool's line when the phase was reached
};

// Frames the modem recognised in one run.
struct FrameCounts {
  int requests = 0;  // "MJDUHFV"
  int enq = 0;
  int eraseSelect = 0;  // 'H'
  int eraseBlocks = 0;  // accepted block erase frames
  int eraseEnd = 0;
  int programSelect = 0;  // 'C'
  int packets = 0;        // 'P' frames with 132 data bytes (any outcome)
  int shortPackets = 0;   // 'P' frames with 4 data bytes
  int badChecksums = 0;
  int unknownBytes = 0;  // bytes that start no frame in the state the modem is in
  int garbledBytes = 0;  // bytes received at a speed other than the modem listened at
  int incompleteFrames = 0;
};

struct Violation {
  double atMs = 0;
  Phase phase = Phase::Waiting;
  std::string text;
};

// The account of one run: from the tool opening the port to it closing it (or the modem hanging
// up).
struct SimulatorReport {
  int run = 0;  // 1 for the first run
  std::string slavePath;
  int comNumber = 0;  // 0 when not published
  // The run began in the loader (startInLoader, or the loader kept running from the run before);
  // otherwise in the firmware.
  bool startedInLoader = false;
  std::vector<PhaseEntry> phases;
  FrameCounts frames;
  std::vector<Violation> violations;
  std::vector<std::string> faults;  // faults injected, in order, with when
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesSent = 0;
  std::string replySent;  // the reply to "MJDUHFV" as sent
  std::vector<int> erasedBlocks;
  std::vector<std::uint8_t> programmed;  // every byte of every accepted packet, in order
  bool expectedKnown = false;
  std::size_t expectedSize = 0;
  bool imageMatches = false;     // programmed equals the expected payload
  long long firstMismatch = -1;  // offset of the first differing byte, or -1
  bool ended = false;
  std::string endReason;  // "port closed by the tool", "modem hung up", "stopped"
  double endedAtMs = 0;

  Phase lastPhase() const { return phases.empty() ? Phase::Waiting : phases.back().phase; }
  bool reached(Phase phase) const;
};

// The report as a JSON object (programmed bytes summarised by count, not listed). Texts as the
// run log writes them (records::byteString): the reply's bytes read back unchanged.
records::Json toJsonValue(const SimulatorReport& report);
// The same, indented, ending in a line end.
std::string toJson(const SimulatorReport& report);
// The report for people, several lines ending in a newline.
std::string toText(const SimulatorReport& report);

}  // namespace r7k::sim
