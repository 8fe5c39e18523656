#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_serial_api.h"

namespace r7k::testing {

// Plays a modem on the fake serial seam: every write of the run is one frame, and the modem
// answers it at once (or, for the trailing bytes, a little later on the virtual clock).
class FakeModem {
 public:
  using Bytes = std::vector<std::uint8_t>;

  explicit FakeModem(platform::FakeSerialApi& api);
  // Forgets the counts of the run before (ENQs, packets, the request), as a modem switched off
  // and on between two runs.
  void newRun();

  // Reply to "MJDUHFV"; empty: no answer. Pieces after the first come `gapMs` apart.
  std::vector<std::string> replyPieces{"H3069 OK HR7KUHF+ CRYPTUHF\r\n"};
  std::uint32_t firstDelayMs = 0;
  std::uint32_t gapMs = 0;
  int ackAtEnq = 1;                    // 0: never
  std::uint32_t enqAnswerDelayMs = 0;  // each ACK to an ENQ comes this long after it
  Bytes noiseAfterSyncAck;             // sent right behind the first ACK to an ENQ
  // The loader answers ENQs only after a flash-mode request started it (a modem still in its
  // firmware); otherwise it is taken as running from the start.
  bool loaderOnlyAfterRequest = false;
  // The write after the first frame starting with `after` takes only `accepted` bytes; with
  // `disconnect` the device is pulled out in the middle of it.
  struct PartWrite {
    std::uint8_t after;
    std::uint32_t accepted;
    bool disconnect;
  };
  std::optional<PartWrite> partWrite;
  Bytes answerToEraseSelect{0x06};
  std::map<int, Bytes> answerToBlock;  // default ACK
  Bytes answerToEraseEnd{0x06};
  Bytes answerToProgramSelect{0x06};
  std::map<int, Bytes> answerToPacket;  // default ACK
  // Bytes the modem sends 30 ms after a refusal, to tell a drained run from one that is not.
  Bytes afterRefusal{'j', 'u', 'n', 'k'};

  // The loader's time to program a packet: its answer comes this long after the packet.
  std::uint32_t packetAnswerDelayMs = 0;
  // A line that paces bytes at this speed: every answer comes no earlier than the frame's bits
  // need on the wire (rounded up to whole ms) after its write. 0: a line without wire time.
  std::uint32_t pacedBitRate = 0;
  // Bytes the modem sends `lateDelayMs` after its answer to data packet k (0 = the first).
  std::map<int, Bytes> lateAfterPacket;
  std::uint32_t lateDelayMs = 0;

  std::vector<Bytes> frames;               // every write of the run, in order
  std::vector<std::uint64_t> frameTimes;   // virtual time of each write
  std::vector<std::size_t> unreadAtFrame;  // input the run had not read when it wrote each frame
  Bytes programmed;                        // data bytes of every packet
  std::optional<std::uint64_t> refusedAt;  // virtual time of the refusal

 private:
  void answer(const Bytes& frame);
  void send(const Bytes& bytes, bool refusal, std::uint32_t delayMs = 0);

  platform::FakeSerialApi& api_;
  std::uint64_t lastAnswerAt_ = 0;
  int enqCount_ = 0;
  bool requestSeen_ = false;
  std::uint32_t frameWireMs_ = 0;  // the wire time of the frame being answered
  int packetCount_ = 0;
};

}  // namespace r7k::testing
