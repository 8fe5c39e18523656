#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/modem_protocol.h"

namespace r7k::sim {

// Moments of a run at which a fault can be injected. Indices count from 0.
enum class FaultEvent {
  Connect,        // the tool opened the port (seen within about 10 ms)
  Request,        // the flash-mode request "MJDUHFV" was received
  Enq,            // ENQ number `index` was received (0 = the first ENQ)
  EraseSelect,    // 'H' was received
  EraseBlock,     // the erase frame of block `index` was received
  EraseEnd,       // the end-of-erasure frame was received
  ProgramSelect,  // 'C' was received
  Packet,         // data packet number `index` was received (0 = the first 'P' frame)
};

struct FaultPoint {
  FaultEvent event = FaultEvent::Connect;
  int index = 0;  // only for Enq, EraseBlock and Packet
  bool operator==(const FaultPoint&) const = default;
};

// How the loader answers one frame: a status byte, or nothing at all.
struct LoaderAnswer {
  bool silent = false;
  std::uint8_t status = kAck;
};

// Bytes of noise the modem sends at a point, before its own answer there.
struct NoiseBurst {
  FaultPoint at;
  int count = 8;
};

// One extra byte the modem sends `afterMs` after its answer at a point (after the point itself
// when it gives no answer there), while the loader goes on with the following frames.
struct StrayByte {
  FaultPoint at;
  int afterMs = 0;
  std::uint8_t byte = kAck;
};

// The modem's answer at a point goes out `ms` late; the loader goes on meanwhile, and its later
// answers follow this one.
struct AnswerDelay {
  FaultPoint at;
  int ms = 0;
};

// The flash-mode replies a modem may give, by the markers the tool looks for.
enum class ReplyVariant {
  Uhf,           // "H3069 OK HR7KUHF+ CRYPTUHF": UHF modem with crypto (the default)
  Vhf,           // "H3069 OK HR7KVHF+ CRYPTVHF": VHF modem with crypto (wrong band for a UHF image)
  UhfNoCrypto,   // "H3069 OK HR7KUHF+": UHF modem without crypto capability
  VhfNoCrypto,   // "H3069 OK HR7KVHF+"
  Nms,           // "H3069 OK HR7KNMS+": NMS model, no crypto
  NoModel,       // "H3069 OK": no model identifier
  BothBands,     // "H3069 OK HR7KUHF+ HR7KVHF+"
  FlashOk,       // "FLASH OK": the old reply (H8/3048, or H8/3069 firmware 3.00)
  FlashOkCrypt,  // "FLASH OK CRYPTUHF": old marker and crypto together
};

// The reply text of a variant, CR LF included.
std::string replyText(ReplyVariant variant);
// Names used on the command line: uhf, vhf, uhf-nocrypt, vhf-nocrypt, nms, no-model, both-bands,
// flash-ok, flash-ok-crypt, plus the aliases wrong-band (vhf) and no-crypto (uhf-nocrypt).
std::optional<ReplyVariant> replyVariantByName(const std::string& name);
std::vector<std::string> replyVariantNames();

// Everything a simulated modem does, its timing and the faults it injects. The defaults are a
// healthy UHF modem with crypto capability whose loader runs at 38400 bit/s, with real wire timing.
struct SimulatorOptions {
  // --- line speeds and timing --------------------------------------------------------------
  // No wire delays at all: bytes are taken and sent as fast as the pty moves them. Modem-side times
  // (erase, programming, reply delay and gaps) still apply.
  bool fast = false;
  std::uint32_t firmwareBaud = 9600;  // the running firmware listens and answers at this speed
  std::uint32_t loaderBaud = 38400;   // the loader's speed; 0 = whatever speed the tool's line has
  bool startInLoader = false;         // the modem already runs its loader (no firmware phase)
  int eraseMsPerBlock = 0;            // modem-side time to erase one block before its ACK
  int programMsPerPacket = 0;         // modem-side time to program one packet before its ACK
  int shortPacketGapMs = 20;          // quiet time after 'P' + 5 bytes summing to 0 => short packet
  int frameTimeoutMs = 500;           // a frame left incomplete this long is dropped as a violation

  // --- the firmware's reply to "MJDUHFV" ----------------------------------------------------
  std::string reply = replyText(ReplyVariant::Uhf);
  int replyDelayMs = 0;                  // after the request's last byte, before the reply
  std::vector<std::size_t> replyPieces;  // lengths of the first pieces; the rest is the last piece
  std::vector<int> replyGapsMs;          // gap before each further piece; the last value repeats

  // --- faults ---------------------------------------------------------------------------------
  bool silent = false;            // the modem never sends a byte (it still receives and checks)
  bool noReplyToRequest = false;  // the firmware ignores "MJDUHFV" and stays in the firmware
  // The firmware ignores the first N requests it receives, counted over all runs (a modem that is
  // switched on only after the tool has started asking).
  int requestsIgnored = 0;
  int ackAfterEnq = 1;            // the loader answers from ENQ number n on (1 = the first)
  std::optional<LoaderAnswer> answerToEraseSelect;    // instead of ACK to 'H'
  int faultBlock = -1;                                // erase block whose answer is replaced
  LoaderAnswer answerToFaultBlock{false, 0x51};       // default: "Erasure error"
  std::optional<LoaderAnswer> answerToEraseEnd;       // instead of ACK to the end of erasure
  std::optional<LoaderAnswer> answerToProgramSelect;  // instead of ACK to 'C'
  int faultPacket = -1;                               // data packet whose answer is replaced
  LoaderAnswer answerToFaultPacket{false, kNak};      // default: NAK
  std::vector<NoiseBurst> noise;                      // noise bursts sent at given points
  std::uint32_t noiseSeed = 1;                        // noise is deterministic for a given seed
  std::optional<FaultPoint> hangUpAt;     // close the master (cable pulled) at this point
  std::vector<StrayByte> strays;          // extra bytes after the answer at given points
  std::vector<AnswerDelay> answerDelays;  // answers at given points sent late
  // Every ENQ the loader answers with ACK (the sync's and the further ones before 'H') is answered
  // this long after it was received, each on its own schedule.
  int enqLateMs = 0;
  int syncNoiseCount = 0;             // bytes sent right after the sync's ACK, before anything else
  std::uint8_t syncNoiseByte = 0xFF;  // ... all of this value
  // A USB adapter's latency timer: the modem's bytes reach the tool only at ticks this far apart,
  // counted from the start of the run; 0 = at once.
  int latencyTimerMs = 0;

  // The faults above (all but requestsIgnored, which counts over all runs) apply to the first
  // `faultRuns` runs only; later runs are those of a healthy modem. 0 = every run.
  int faultRuns = 0;

  // --- runs and the check of the programmed image ---------------------------------------------
  int runs = 1;  // runs to serve before the simulator is done; 0 = until stop()
  // The modem stays powered between runs: a run that reached the loader leaves it running, and the
  // next run starts in the loader's sync state at the loader's speed (the tool closed and opened
  // the port again). A run that ended in the firmware starts the next one in the firmware. Without
  // this every run starts in the firmware, as after a power cycle.
  bool keepLoaderBetweenRuns = false;
  // The payload the tool should program; the report compares the programmed bytes with it.
  std::optional<std::vector<std::uint8_t>> expectedPayload;
  // With no expectedPayload: compare with the payload of the program's embedded container.
  bool expectEmbeddedPayload = true;
};

// The same options with every fault off but requestsIgnored: the modem of a run after `faultRuns`.
SimulatorOptions withoutFaults(SimulatorOptions options);

// The payload of the firmware container embedded in the program (FindResource "FLASHFILE"), or
// nothing when it is missing or broken. Needs r7k::resources or r7k::resources_small at link.
std::optional<std::vector<std::uint8_t>> embeddedPayload();

// The payload of a container file, when the file is a valid container (CRC and header line).
std::optional<std::vector<std::uint8_t>> payloadOfContainer(std::vector<std::uint8_t> container);

// Text with C escapes (\r \n \t \\ \xHH) turned into bytes; used for replies on the command line.
std::string unescape(const std::string& text);

// "connect", "request", "enq:K", "erase-select", "erase:K", "erase-end", "program-select",
// "packet:K"; nothing if the text names no point.
std::optional<FaultPoint> parseFaultPoint(const std::string& text);
std::string describe(const FaultPoint& point);

}  // namespace r7k::sim
