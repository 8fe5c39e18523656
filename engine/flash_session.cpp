#include "engine/flash_session.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/reply_rules.h"
#include "job/flash_blocks.h"
#include "platform/serial_api.h"
#include "platform/timer_period.h"
#include "platform/window_messages.h"

namespace r7k::engine {
namespace {

constexpr std::uint32_t kReplyCapacity = 2047;
constexpr std::uint8_t kDataBits = 8;
constexpr std::int32_t kNoFlowControl = 0;

constexpr std::uint32_t kSettleMs = 1600;
constexpr std::uint32_t kDrainPauseMs = 5;
constexpr std::uint32_t kAfterIdentifyMs = 50;
constexpr std::uint32_t kBeforeDownloadMs = 100;

constexpr std::uint32_t kReplyWaitMs = 500;
constexpr std::uint32_t kFirstReadMs = 300;
constexpr std::uint32_t kFurtherReadMs = 200;
constexpr std::uint32_t kFurtherReadPauseMs = 50;
constexpr int kMaxFurtherReads = 35;

constexpr int kMaxEnq = 50;
constexpr int kEnqAnsweredInTime = 48;
constexpr std::uint32_t kEnqReadMs = 2;
constexpr std::uint32_t kCommandReplyLimit = 1023;
constexpr std::uint32_t kPacketReplyLimit = 100;
constexpr std::uint32_t kReplyPollMs = 10;
constexpr std::uint32_t kReplyBytePauseMs = 5;
constexpr int kMaxEmptyPolls = 1000;
constexpr std::uint32_t kDrainQuietMs = 100;
constexpr std::uint32_t kDrainBytePauseMs = 1;

// Init bar steps.
constexpr std::uintptr_t kStepPortOpen = 1;
constexpr std::uintptr_t kStepSettled = 2;
constexpr std::uintptr_t kStepDownload = 3;
constexpr std::uintptr_t kStepSynced = 4;
constexpr std::uintptr_t kStepFirstBlock = 5;
constexpr std::uintptr_t kStepErased = 21;
constexpr std::uintptr_t kStepProgramming = 22;

// The first reply byte as a result code: 0x80 ... 0xFF become -128 ... -1.
std::int32_t statusCode(std::uint8_t byte) { return static_cast<std::int8_t>(byte); }

}  // namespace

FlashSession::FlashSession(CMassFlash_3069& job) : job_(job) {}

std::int32_t FlashSession::run() {
  job_.facts = RunFacts{};
  job_.sendCursor = job_.payload;
  // The erase table and the packet sizes must cover the payload exactly; refuse anything else
  // before the modem is touched.
  if (job_.payloadLength > kFlashCapacity) return kProgramSizeError;
  if (job_.payload == nullptr || !payloadLengthFitsPackets(job_.payloadLength))
    return kDataLengthError;

  enter(RunPhase::OpeningPort);
  if (!link_.Open(static_cast<std::uint8_t>(job_.portNumber & 0xFF), kOpeningBitRate, kDataBits,
                  kNoFlowControl))
    return kPortNotOpened;

  // Give the modem time to settle, then look once at the cancel flag.
  enter(RunPhase::Settling);
  postStep(kStepPortOpen);
  platform::Sleep(kSettleMs);
  if (job_.cancelRequested.load() != 0) return closeWith(kUserInterrupted);

  // Discard whatever the modem sent before we asked anything.
  postStep(kStepSettled);
  while (link_.Read(reply_.data(), kReplyCapacity) > 0) platform::Sleep(kDrainPauseMs);

  if (job_.identifyModem == 1) {
    if (const std::int32_t code = identify(); code != kSuccess) return closeWith(code);
    platform::Sleep(kAfterIdentifyMs);
  }
  return download();
}

std::int32_t FlashSession::identify() {
  enter(RunPhase::Identifying);
  link_.Write(reinterpret_cast<const std::uint8_t*>(kFlashModeRequest),
              static_cast<std::int32_t>(std::strlen(kFlashModeRequest)));
  reply_.fill(0);
  postStep(kStepSettled);
  platform::Sleep(kReplyWaitMs);

  // One read of up to 300 ms, then further reads of up to 200 ms while each brought something.
  std::uint32_t n = link_.ReadWithTimeout(reply_.data(), kReplyCapacity, kFirstReadMs);
  std::uint32_t stored = 0;
  for (int further = 0; n > 0 && further < kMaxFurtherReads; ++further) {
    platform::Sleep(kFurtherReadPauseMs);
    stored += n;
    n = link_.ReadWithTimeout(reply_.data() + stored, kReplyCapacity - stored, kFurtherReadMs);
  }

  const std::string replyText(reinterpret_cast<const char*>(reply_.data()));
  job_.facts.modemReply = replyText;
  if (replyText.empty()) return kNoModem;

  const ReplyCheck check{job_.confirmMismatch, job_.requireModelId, job_.cryptImage, job_.band};
  return judgeReply(replyText, check, [this](Question question) {
    const std::uint32_t style =
        platform::MB_YESNO | platform::MB_ICONEXCLAMATION | platform::MB_DEFBUTTON2;  // 308
    return platform::MessageBox(job_.dialogWindow, questionText(question), kQuestionCaption,
                                style) != platform::IDNO;
  });
}

std::int32_t FlashSession::download() {
  postStep(kStepDownload);
  platform::PostMessage(job_.dialogWindow, platform::WM_CANCEL_OFF, 0, 0);
  platform::Sleep(kBeforeDownloadMs);
  reply_.fill(0);

  // Selectors 0 to 2 set their speed; any other leaves the line at its opening speed.
  const std::int32_t bitRate = loaderBitRate(job_.speedSelector);
  if (job_.speedSelector >= 0 && job_.speedSelector <= 2) link_.SetBaudRate(bitRate);
  fastReplies_ = job_.fastReplies == 1;
  quietMs_ = quietWindowMs(bitRate);

  enter(RunPhase::Syncing);
  if (!sync()) return closeWith(kNoSync);
  postStep(kStepSynced);

  // A silent loader leaves a zero as the first reply byte; zero must never read as success.
  enter(RunPhase::SelectingErase);
  frame_[0] = kSelectErase;
  if (const std::uint8_t answer = exchange(1, kCommandReplyLimit); answer != kAck)
    return closeWith(answer == 0 ? kNoResponse : statusCode(answer));

  enter(RunPhase::Erasing);
  std::uint32_t covered = 0;
  for (std::uint8_t block = 0; covered < job_.payloadLength; ++block) {
    const std::size_t length = buildEraseFrame(frame_, block);
    job_.facts.lastBlock = block;
    job_.facts.eraseBegan = true;
    if (const std::uint8_t answer = exchange(length, kCommandReplyLimit); answer != kAck)
      return closeWith(answer == 0 ? kNoEraseStatus : statusCode(answer));
    covered += flashBlockSizes[block];
    postStep(kStepFirstBlock + block);
  }

  enter(RunPhase::EndingErase);
  const std::size_t endLength = buildEraseFrame(frame_, kEndOfErasure);
  if (const std::uint8_t answer = exchange(endLength, kCommandReplyLimit); answer != kAck)
    return closeWith(answer == 0 ? kNoEraseStatus : statusCode(answer));
  postStep(kStepErased);

  enter(RunPhase::SelectingProgram);
  frame_[0] = kSelectProgram;
  if (const std::uint8_t answer = exchange(1, kCommandReplyLimit); answer != kAck)
    return drainAndCloseWith(answer == 0 ? kNoResponse : statusCode(answer));
  postStep(kStepProgramming);

  enter(RunPhase::Programming);
  std::uint32_t sent = 0;
  std::uint32_t acknowledged = 0;
  bool shortPackets = false;
  while (sent < job_.payloadLength) {
    if (job_.payloadLength - sent < kShortPacketBelow) shortPackets = true;
    const std::uint32_t size = shortPackets ? kShortPacketData : kFullPacketData;
    const std::size_t length = buildDataPacket(frame_, {job_.sendCursor, size});
    job_.sendCursor += size;
    sent += size;
    ++job_.facts.packetsSent;
    if (exchange(length, kPacketReplyLimit) != kAck) return drainAndCloseWith(kPacketRefused);
    acknowledged += size;
    job_.bytesProgrammed = acknowledged;
    platform::PostMessage(job_.progBarWindow, platform::PBM_SETPOS, job_.bytesProgrammed, 0);
  }
  // Fast replies trust the loader to answer each frame with one byte. A byte after the last
  // answer means answers and frames were out of step, so some packet's own answer went unread.
  if (fastReplies_ && !lineStaysQuiet()) return drainAndCloseWith(kPacketRefused);
  enter(RunPhase::Finished);
  return closeWith(kSuccess);
}

bool FlashSession::sync() {
  for (int enq = 1; enq <= kMaxEnq; ++enq) {
    const std::uint8_t request = kEnq;
    link_.Write(&request, 1);
    job_.facts.enqSent = enq;
    std::uint8_t answer = 0;
    if (link_.ReadWithTimeout(&answer, 1, kEnqReadMs) != 1) continue;
    if (answer == kAck) {
      job_.facts.enqAnswered = enq;
      if (enq > kEnqAnsweredInTime) return false;
      discardOwedAcks(enq - 1);
      return true;
    }
    ++job_.facts.strayBytes;
  }
  return false;
}

// A loader slower than the 2 ms read (or an adapter that holds received bytes back) may still owe
// an ACK for each ENQ after the one it answered. Taken as the answer to 'H' or to a later frame,
// such an ACK would hide a refusal and put answers and frames out of step, so they are read first:
// at most one byte per further ENQ, each waited for until the line has been quiet for 100 ms.
// An ACK to the first ENQ leaves nothing owed and costs no time.
void FlashSession::discardOwedAcks(int owed) {
  std::uint8_t byte = 0;
  for (int i = 0; i < owed && link_.ReadWithTimeout(&byte, 1, kDrainQuietMs) == 1; ++i) {
    if (byte != kAck) ++job_.facts.strayBytes;
    platform::Sleep(kDrainBytePauseMs);
  }
}

std::uint8_t FlashSession::exchange(std::size_t length, std::uint32_t replyLimit) {
  link_.Write(frame_.data(), static_cast<std::int32_t>(length));
  WaitForReply(replyLimit);
  job_.facts.status = reply_[0];
  job_.facts.answered = reply_[0] != 0;
  return reply_[0];
}

// Reads the reply a byte at a time until `limit` bytes are stored, or a read comes back empty
// once the reply has begun (a zero first byte does not begin it), or 1000 reads came back empty.
// Conformant: every read waits up to 10 ms and each byte is followed by a 5 ms pause. Fast: no
// pause, and once the reply has begun a read waits only for the quiet window, so the reply ends
// a few character times after its last byte; a byte inside the window belongs to the reply.
void FlashSession::WaitForReply(std::uint32_t limit) {
  std::fill_n(reply_.begin(), 10, 0);
  std::uint32_t stored = 0;
  int emptyReads = 0;
  while (stored < limit) {
    const bool begun = reply_[0] != 0;
    const std::uint32_t readMs = fastReplies_ && begun ? quietMs_ : kReplyPollMs;
    if (link_.ReadWithTimeout(reply_.data() + stored, 1, readMs) == 1) {
      ++stored;
      if (!fastReplies_) platform::Sleep(kReplyBytePauseMs);
      continue;
    }
    ++emptyReads;
    if (reply_[0] != 0 || emptyReads >= kMaxEmptyPolls) return;
  }
}

bool FlashSession::lineStaysQuiet() {
  std::uint8_t late = 0;
  return link_.ReadWithTimeout(&late, 1, kDrainQuietMs) == 0;
}

void FlashSession::drain() {
  std::uint8_t discarded = 0;
  while (link_.ReadWithTimeout(&discarded, 1, kDrainQuietMs) == 1)
    platform::Sleep(kDrainBytePauseMs);
}

std::int32_t FlashSession::closeWith(std::int32_t code) {
  link_.Close();
  return code;
}

std::int32_t FlashSession::drainAndCloseWith(std::int32_t code) {
  drain();
  return closeWith(code);
}

void FlashSession::enter(RunPhase phase) { job_.facts.phase = phase; }

void FlashSession::postStep(std::uintptr_t step) {
  platform::PostMessage(job_.initBarWindow, platform::PBM_SETPOS, step, 0);
}

}  // namespace r7k::engine

namespace r7k {

int CMassFlash_3069::RunFlash() {
  const platform::FineTimerPeriod fineWaits;  // the protocol's 1 ms and 5 ms waits
  return engine::FlashSession(*this).run();
}

}  // namespace r7k
