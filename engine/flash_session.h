#pragma once
#include <array>
#include <cstdint>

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
  // Speed change, sync, erasure and programming; closes the port on every exit.
  std::int32_t download();
  std::int32_t closeWith(std::int32_t code);
  std::int32_t drainAndCloseWith(std::int32_t code);

  // Collects the loader's answer to the last frame into the reply buffer.
  void WaitForReply(std::uint32_t limit);
  // Sends `length` bytes of the frame buffer, then waits for the answer.
  std::uint8_t exchange(std::size_t length, std::uint32_t replyLimit);
  // Reads and discards whatever the modem still sends until it has been quiet for 100 ms.
  void drain();
  // Reads the ACKs a slow loader may still owe for `owed` further ENQs (at most one byte each).
  void discardOwedAcks(int owed);
  // True when no byte arrives for 100 ms; a byte that does arrive is read.
  bool lineStaysQuiet();
  bool sync();
  void postStep(std::uintptr_t step);
  // Notes in the job's facts that the run has reached `phase`.
  void enter(RunPhase phase);

  CMassFlash_3069& job_;
  CDirectSerial link_;
  // Replies are read into the first 2047 bytes; the last byte stays zero.
  std::array<std::uint8_t, 2048> reply_{};
  std::array<std::uint8_t, kMaxFrame> frame_{};
  // Set when the download begins: the job's reply mode and the quiet window at the loader speed.
  bool fastReplies_ = false;
  std::uint32_t quietMs_ = 1;
};

}  // namespace r7k::engine
