/*
 * Plays the modem for the run's tests on the fake serial seam. The constructor hooks the seam so
 * that each write reaches `answer` as one frame. `answer` logs the frame, its virtual time and the
 * input still unread, and works out the frame's wire time. It then picks a reply by the frame's
 * bytes: the flash-mode request, an ENQ, a selector, an erase frame or a data packet. `send`
 * queues each reply on the virtual clock, never ahead of an answer already queued. `newRun` resets
 * only the counters; callers clear the logs themselves.
 */
#include "fake_modem.h"

#include <algorithm>

namespace r7k::testing {

FakeModem::FakeModem(platform::FakeSerialApi& api) : api_(api) {
  api_.onWrite([this](std::span<const std::uint8_t> bytes) {
    answer({bytes.begin(), bytes.end()});
  });
}

// lastAnswerAt_, the logs and the configured answers carry over, so a later run's first answer is
// never queued before the last one of the run before.
void FakeModem::newRun() {
  enqCount_ = 0;
  packetCount_ = 0;
  requestSeen_ = false;
}

void FakeModem::send(const Bytes& bytes, bool refusal, std::uint32_t delayMs) {
  if (bytes.empty()) return;
  // One line: an answer never overtakes one that the modem is still sending.
  const std::uint64_t at = std::max(api_.now() + frameWireMs_ + delayMs, lastAnswerAt_);
  lastAnswerAt_ = at;
  if (at == api_.now())
    api_.pushInput(bytes);
  else
    api_.pushInputAt(at, bytes);
  // Any answer whose first byte is not ACK counts as a refusal: its time is kept and the trailing
  // bytes follow 30 ms later.
  if (refusal || bytes.front() != 0x06) {
    refusedAt = at;
    api_.pushInputAt(at + 30, afterRefusal);
  }
}

void FakeModem::answer(const Bytes& frame) {
  frames.push_back(frame);
  frameTimes.push_back(api_.now());
  unreadAtFrame.push_back(api_.pendingInput());
  // Ten bits per byte, rounded up: a 134-byte packet at 38400 bit/s gives (1340000 + 38399) /
  // 38400 = 35 ms.
  frameWireMs_ = pacedBitRate == 0
                     ? 0
                     : static_cast<std::uint32_t>((frame.size() * 10 * 1000 + pacedBitRate - 1) /
                                                  pacedBitRate);
  if (partWrite && !frame.empty() && frame[0] == partWrite->after) {
    api_.writeOnlyPart(partWrite->accepted, partWrite->disconnect);
    // Cleared once armed, so only one write is cut short.
    partWrite.reset();
  }
  const std::string text(frame.begin(), frame.end());
  if (text == "MJDUHFV") {
    requestSeen_ = true;
    std::uint64_t at = api_.now() + firstDelayMs;
    for (const std::string& piece : replyPieces) {
      api_.pushInputAt(at, piece);
      at += gapMs;
    }
    return;
  }
  if (frame.size() == 1 && frame[0] == 0x05) {
    // A modem still in its firmware leaves ENQs unanswered and uncounted.
    if (loaderOnlyAfterRequest && !requestSeen_) return;
    ++enqCount_;
    if (ackAtEnq != 0 && enqCount_ >= ackAtEnq) {
      send(Bytes{0x06}, false, enqAnswerDelayMs);
      // The noise rides only behind the first ACK, at the same virtual time.
      if (enqCount_ == std::max(ackAtEnq, 1) && !noiseAfterSyncAck.empty())
        api_.pushInputAt(lastAnswerAt_, noiseAfterSyncAck);
    }
    return;
  }
  if (frame.size() == 1 && frame[0] == 'H') return send(answerToEraseSelect, false);
  if (frame.size() == 1 && frame[0] == 'C') return send(answerToProgramSelect, false);
  if (frame.size() == 4 && frame[0] == 'X') {
    // Byte 2 of an erase frame is the block; 0xFF marks the end of erasure.
    if (frame[2] == 0xFF) return send(answerToEraseEnd, false);
    const auto it = answerToBlock.find(frame[2]);
    return send(it == answerToBlock.end() ? Bytes{0x06} : it->second, false);
  }
  if (frame[0] == 'P') {
    // Skips the leading 'P' and the trailing checksum byte.
    programmed.insert(programmed.end(), frame.begin() + 1, frame.end() - 1);
    const int packet = packetCount_++;
    const auto it = answerToPacket.find(packet);
    send(it == answerToPacket.end() ? Bytes{0x06} : it->second, false, packetAnswerDelayMs);
    // A late byte is timed from the write, not from lastAnswerAt_, so it can land between two
    // queued answers.
    if (const auto late = lateAfterPacket.find(packet); late != lateAfterPacket.end())
      api_.pushInputAt(api_.now() + frameWireMs_ + packetAnswerDelayMs + lateDelayMs, late->second);
  }
}

}  // namespace r7k::testing
