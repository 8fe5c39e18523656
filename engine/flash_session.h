#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/loader_frames.h"
#include "job/mass_flash_3069.h"
#include "serial/direct_serial.h"

namespace r7k::engine {

// Result codes the run produces itself; the loader's own status bytes come on top of these.
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kNoModem = 1;
inline constexpr std::int32_t kNoResponse = 3;
inline constexpr std::int32_t kNoEraseStatus = 6;
inline constexpr std::int32_t kNoSync = 8;
inline constexpr std::int32_t kProgramSizeError = 18;
inline constexpr std::int32_t kDataLengthError = 43;
inline constexpr std::int32_t kPortNotOpened = 48;
inline constexpr std::int32_t kUserInterrupted = 98;
inline constexpr std::int32_t kPacketRefused = 100;

// One flashing run over one modem link: the state a run owns from opening the port to its end.
class FlashSession {
 public:
  explicit FlashSession(CMassFlash_3069& job);
  std::int32_t run();

 private:
  // The flash-mode request and the judgement of the reply; 0 lets the download go on.
  std::int32_t identify();
  // Speed change, sync (unless `synced`), erasure and programming; closes the port on every exit.
  std::int32_t download(bool synced);
  std::int32_t closeWith(std::int32_t code);
  std::int32_t drainAndCloseWith(std::int32_t code);

  // Tries the loader's sync at the download speed before identification (a retry); true when the
  // loader answered. Otherwise the line is back at its opening speed and nothing is owed.
  bool loaderAnswersAtOnce();

  // Collects the loader's answer to the last frame into the reply buffer.
  void WaitForReply(std::uint32_t limit);
  // Sends `length` bytes of the frame buffer and waits for the answer. Nothing when the frame did
  // not go out whole; otherwise the answer's verdict: ACK when every byte of it is ACK, else its
  // first other byte (0 for no answer).
  std::optional<std::uint8_t> exchange(std::size_t length, std::uint32_t replyLimit);
  // Writes `length` bytes of the frame buffer and notes when the frame can have left the wire;
  // false (and the facts say so) when the write failed or took only part of it.
  bool send(const std::uint8_t* bytes, std::size_t length);
  // Reads what already waits before a frame goes out: none of it can answer that frame. ACKs are
  // dropped and counted; the first other byte is returned (answers out of step).
  std::optional<std::uint8_t> takeWaiting();
  // After the answer to a full data packet, while the line's pacing is unknown: learns it.
  void learnPacing(std::uint32_t& stored, std::uint32_t limit);
  // The verdict of the `stored` reply bytes: ACK only when all are ACK.
  std::uint8_t verdict(std::uint32_t stored);
  // The failure code of a frame that was not accepted: `unanswered` when it did not go out or got
  // no answer, else the answer as a signed status.
  std::int32_t failureCode(std::optional<std::uint8_t> answer, std::int32_t unanswered) const;
  // Reads and discards whatever the modem still sends until it has been quiet for 100 ms.
  void drain();
  // Reads the ACKs a slow loader may still owe for `owed` further ENQs; noise read meanwhile is
  // counted as stray and read past. Bounded in bytes and time.
  void discardOwedAcks(int owed);
  // True when nothing comes for long enough after the last frame left to catch a late refusal:
  // twice the longest answer delay of the run's data packets, at least 100 ms.
  bool lineStaysQuietAfterLastAnswer();
  bool sync();
  void postStep(std::uintptr_t step);
  // Notes in the job's facts that the run has reached `phase`.
  void enter(RunPhase phase);
  // A remark for the trace.
  void note(const std::string& text);

  CMassFlash_3069& job_;
  CDirectSerial link_;
  // Replies are read into the first 2047 bytes; the last byte stays zero.
  std::array<std::uint8_t, 2048> reply_{};
  std::array<std::uint8_t, kMaxFrame> frame_{};
  // Set when the download begins: the job's reply mode and the quiet window at the loader speed.
  bool fastReplies_ = false;
  std::uint32_t quietMs_ = 1;
  std::int32_t bitRate_ = kOpeningBitRate;  // the line's speed now

  // The last frame sent: when its write began, the earliest moment it can have left the wire
  // (its bits at the line's speed, counted from the write, in whole ms rounded down), and whether
  // it is long enough for that moment to tell a paced line from an unpaced one.
  std::uint64_t sentAt_ = 0;
  std::uint64_t leftBy_ = 0;
  bool timedFrame_ = false;
  std::uint64_t firstByteAt_ = 0;  // when the first byte of the last reply was read; 0: none
  bool lookedAtLeft_ = false;      // the wait looked for the answer once the frame could have left
  bool quietAtLeft_ = false;       // ... and found nothing there yet
  bool dataPacket_ = false;        // the frame being exchanged is a data packet
  int pacedAnswers_ = 0;           // full packets answered after they left, in a row
};

}  // namespace r7k::engine