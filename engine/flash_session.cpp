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

// Frames that need at least this long on the wire tell a paced line from an unpaced one: full
// data packets (34 ms at 38400 bit/s, 11 ms at 115200). Shorter frames are over within a
// few milliseconds (a short packet at 9600 bit/s: 6 ms), too little to tell the two apart.
constexpr std::uint32_t kTimedFrameMs = 10;
// Full packets answered only after they could have left the wire, in a row, before the line
// counts as paced.
constexpr int kPacedAnswersNeeded = 5;
// While the pacing is unknown, an answer that came too soon is followed by this long a listen,
// counted from when the frame can have left: on a paced line the frame's own answer comes in it.
constexpr std::uint32_t kPacingListenMs = 100;
// Early ACKs dropped for one frame before the line counts as babbling (out of step).
constexpr int kMostEarlyBytesPerFrame = 16;
// Noise bytes read past while collecting the ACKs still owed after the sync.
constexpr int kMostSyncNoise = 32;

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

std::string hexByte(std::uint8_t byte) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[byte >> 4], kDigits[byte & 0x0F]};
}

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

  if (job_.syncFirst == 1) {
    if (loaderAnswersAtOnce()) return download(true);
    // The loader answered too late, or an ENQ did not go out whole: a failed sync, with its facts.
    if (job_.facts.phase == RunPhase::Syncing) return closeWith(kNoSync);
  }
  if (job_.identifyModem == 1) {
    if (const std::int32_t code = identify(); code != kSuccess) return closeWith(code);
    platform::Sleep(kAfterIdentifyMs);
  }
  return download(false);
}

// A run before this one may have left the loader running at the download speed (its sync failed
// or 'H' was refused): a flash-mode request at 9600 bit/s cannot reach it, so the sync is tried
// first. When the loader does not answer, the line goes back to its opening speed, the ENQs'
// echoes are drained and the run identifies the modem as usual. An ACK that came too late still
// shows the loader running at the download speed, where identification cannot reach it; that, like
// an ENQ that did not go out whole, leaves the run in the phase Syncing with what the sync saw.
bool FlashSession::loaderAnswersAtOnce() {
  job_.facts.syncTriedFirst = true;
  enter(RunPhase::Syncing);
  const std::int32_t bitRate = loaderBitRate(job_.speedSelector);
  if (job_.speedSelector >= 0 && job_.speedSelector <= 2) link_.SetBaudRate(bitRate);
  bitRate_ = bitRate;
  if (sync()) {
    job_.facts.resumedInLoader = true;
    return true;
  }
  if (job_.facts.enqAnswered > 0 || job_.facts.writeFailed) return false;
  link_.SetBaudRate(kOpeningBitRate);
  bitRate_ = kOpeningBitRate;
  drain();
  const RunFacts tried = job_.facts;
  job_.facts = RunFacts{};
  job_.facts.syncTriedFirst = true;
  job_.facts.strayBytes = tried.strayBytes;
  return false;
}

std::int32_t FlashSession::identify() {
  enter(RunPhase::Identifying);
  if (!send(reinterpret_cast<const std::uint8_t*>(kFlashModeRequest),
            std::strlen(kFlashModeRequest)))
    return kNoModem;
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

std::int32_t FlashSession::download(bool synced) {
  postStep(kStepDownload);
  platform::PostMessage(job_.dialogWindow, platform::WM_CANCEL_OFF, 0, 0);
  fastReplies_ = job_.fastReplies == 1;
  if (!synced) {
    platform::Sleep(kBeforeDownloadMs);
    reply_.fill(0);

    // Selectors 0 to 2 set their speed; any other leaves the line at its opening speed.
    const std::int32_t bitRate = loaderBitRate(job_.speedSelector);
    if (job_.speedSelector >= 0 && job_.speedSelector <= 2) link_.SetBaudRate(bitRate);
    bitRate_ = bitRate;

    enter(RunPhase::Syncing);
    if (!sync()) return closeWith(kNoSync);
  }
  quietMs_ = quietWindowMs(bitRate_);
  postStep(kStepSynced);

  // A silent loader leaves a zero as the first reply byte; zero must never read as success.
  enter(RunPhase::SelectingErase);
  frame_[0] = kSelectErase;
  if (const auto answer = exchange(1, kCommandReplyLimit); answer != kAck)
    return closeWith(failureCode(answer, kNoResponse));

  enter(RunPhase::Erasing);
  std::uint32_t covered = 0;
  for (std::uint8_t block = 0; covered < job_.payloadLength; ++block) {
    const std::size_t length = buildEraseFrame(frame_, block);
    job_.facts.lastBlock = block;
    job_.facts.eraseBegan = true;
    if (const auto answer = exchange(length, kCommandReplyLimit); answer != kAck)
      return closeWith(failureCode(answer, kNoEraseStatus));
    covered += flashBlockSizes[block];
    postStep(kStepFirstBlock + block);
  }

  enter(RunPhase::EndingErase);
  const std::size_t endLength = buildEraseFrame(frame_, kEndOfErasure);
  if (const auto answer = exchange(endLength, kCommandReplyLimit); answer != kAck)
    return closeWith(failureCode(answer, kNoEraseStatus));
  postStep(kStepErased);

  enter(RunPhase::SelectingProgram);
  frame_[0] = kSelectProgram;
  if (const auto answer = exchange(1, kCommandReplyLimit); answer != kAck)
    return drainAndCloseWith(failureCode(answer, kNoResponse));
  postStep(kStepProgramming);

  enter(RunPhase::Programming);
  std::uint32_t sent = 0;
  std::uint32_t acknowledged = 0;
  bool shortPackets = false;
  dataPacket_ = true;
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
  // The loader answers each frame with one byte. A byte after the last answer is a late refusal
  // of the last packet, or the sign that answers and frames were out of step, so that some
  // packet's own answer went unread: the run is no success then.
  if (!lineStaysQuietAfterLastAnswer()) return drainAndCloseWith(kPacketRefused);
  enter(RunPhase::Finished);
  return closeWith(kSuccess);
}

bool FlashSession::sync() {
  for (int enq = 1; enq <= kMaxEnq; ++enq) {
    const std::uint8_t request = kEnq;
    if (!send(&request, 1)) return false;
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
// such an ACK would hide a refusal and put answers and frames out of step, so they are read first.
// Only an ACK pays off an owed one: noise read meanwhile is counted as stray and read past. Each
// byte is waited for until the line has been quiet for 100 ms, and no more than the owed ACKs and
// 32 noise bytes are read. Whatever still waits after that is left to the check before 'H'.
// An ACK to the first ENQ leaves nothing owed and costs no time.
void FlashSession::discardOwedAcks(int owed) {
  std::uint8_t byte = 0;
  int noise = 0;
  while (owed > 0 && noise <= kMostSyncNoise &&
         link_.ReadWithTimeout(&byte, 1, kDrainQuietMs) == 1) {
    if (byte == kAck) {
      --owed;
    } else {
      ++noise;
      ++job_.facts.strayBytes;
    }
    platform::Sleep(kDrainBytePauseMs);
  }
}

bool FlashSession::send(const std::uint8_t* bytes, std::size_t length) {
  sentAt_ = platform::monotonicMs();
  const std::uint64_t bits = static_cast<std::uint64_t>(length) * kBitsPerCharacter;
  const auto wireMs = bits * 1000 / static_cast<std::uint64_t>(std::max<std::int32_t>(bitRate_, 1));
  leftBy_ = sentAt_ + wireMs;
  timedFrame_ = wireMs >= kTimedFrameMs;
  firstByteAt_ = 0;
  lookedAtLeft_ = quietAtLeft_ = false;
  const std::int32_t written = link_.Write(bytes, static_cast<std::int32_t>(length));
  if (written == static_cast<std::int32_t>(length)) return true;
  job_.facts.writeFailed = true;
  job_.facts.bytesWritten = std::max(written, 0);
  job_.facts.frameLength = static_cast<int>(length);
  note("write of " + std::to_string(length) + " bytes took " +
       std::to_string(job_.facts.bytesWritten) + ": the frame did not go out whole");
  return false;
}

std::optional<std::uint8_t> FlashSession::takeWaiting() {
  std::uint8_t byte = 0;
  for (int early = 0; link_.Read(&byte, 1) == 1; ++early) {
    // Before 'H' nothing but ENQs went out, so whatever waits is sync noise or an owed ACK.
    const bool beforeErasure = job_.facts.phase == RunPhase::SelectingErase;
    if (byte == kAck) {
      ++job_.facts.earlyBytes;
      note("dropped ACK that was waiting before the frame went out");
    } else if (beforeErasure) {
      ++job_.facts.strayBytes;
    } else {
      note("byte " + hexByte(byte) + " was waiting before the frame went out: answers out of step");
      return byte;
    }
    if (early >= kMostEarlyBytesPerFrame) return std::uint8_t{0};
  }
  return std::nullopt;
}

std::optional<std::uint8_t> FlashSession::exchange(std::size_t length, std::uint32_t replyLimit) {
  if (const auto waiting = takeWaiting()) {
    job_.facts.outOfStep = true;
    job_.facts.status = *waiting;
    job_.facts.answered = *waiting != 0;
    return *waiting;
  }
  if (!send(frame_.data(), length)) {
    job_.facts.status = 0;
    job_.facts.answered = false;
    return std::nullopt;
  }
  WaitForReply(replyLimit);
  const std::uint8_t answer = reply_[0];
  job_.facts.status = answer;
  job_.facts.answered = answer != 0;
  return answer;
}

// Reads the reply a byte at a time until `limit` bytes are stored, or a read comes back empty
// once the reply has begun (a zero first byte does not begin it), or 1000 reads came back empty.
// Conformant: every read waits up to 10 ms and each byte is followed by a 5 ms pause. Fast: no
// pause; a data packet's reply is its first byte, and a command's reply ends once the line has
// been quiet for the quiet window after its last byte (a byte inside the window belongs to it).
// A packet's answer needs no window: the loader answers with one byte, and a second byte cannot
// pass unseen, since it is either waiting when the next frame is due, or comes before that frame
// can have left a paced line, or answers it, or breaks the quiet after the last packet. Every
// data packet fails with the same code, so taking such a byte with the next packet costs nothing;
// the commands keep their window so that a broken answer fails the command it answered.
// On a line known to pace bytes, an ACK that comes before a full packet can have left the wire
// cannot be its answer: it is dropped and counted, and the wait goes on. Any other such byte is
// kept: it makes the frame fail. The reply buffer then holds the verdict in its first byte.
void FlashSession::WaitForReply(std::uint32_t limit) {
  std::fill_n(reply_.begin(), 10, 0);
  std::uint32_t stored = 0;
  int emptyReads = 0;
  int early = 0;
  while (stored < limit) {
    const bool begun = reply_[0] != 0;
    std::uint32_t readMs = fastReplies_ && begun ? quietMs_ : kReplyPollMs;
    // While the pacing is unknown, the wait for a full packet's answer wakes once when the
    // packet can have left, to look whether the answer is there yet (see learnPacing).
    bool looking = false;
    bool shortened = false;
    if (timedFrame_ && job_.facts.pacing == LinePacing::Unknown && !begun && !lookedAtLeft_) {
      const std::uint64_t now = platform::monotonicMs();
      if (now >= leftBy_) {
        lookedAtLeft_ = looking = shortened = true;
        readMs = 0;
      } else if (leftBy_ - now < readMs) {
        readMs = static_cast<std::uint32_t>(leftBy_ - now);
        shortened = true;
      }
    }
    if (link_.ReadWithTimeout(reply_.data() + stored, 1, readMs) == 1) {
      const std::uint64_t at = platform::monotonicMs();
      const bool tooSoon = timedFrame_ && job_.facts.pacing == LinePacing::Paced && at < leftBy_;
      if (tooSoon && reply_[stored] == kAck) {
        reply_[stored] = 0;
        ++job_.facts.earlyBytes;
        note("dropped ACK that came " + std::to_string(at - sentAt_) +
             " ms after the write, before the frame could have left the wire");
        if (++early > kMostEarlyBytesPerFrame) {
          job_.facts.outOfStep = true;
          break;
        }
        continue;
      }
      if (tooSoon) {
        job_.facts.outOfStep = true;
        note("byte " + hexByte(reply_[stored]) +
             " came before the frame could have left the wire: answers out of step");
      }
      if (stored == 0) firstByteAt_ = at;
      ++stored;
      if (fastReplies_ && dataPacket_) break;
      if (!fastReplies_) platform::Sleep(kReplyBytePauseMs);
      continue;
    }
    if (looking) quietAtLeft_ = true;
    // A read cut short to look does not count toward the reads a silent loader is given.
    if (!shortened) ++emptyReads;
    if (reply_[0] != 0 || emptyReads >= kMaxEmptyPolls) break;
  }
  if (timedFrame_ && job_.facts.pacing == LinePacing::Unknown && reply_[0] != 0)
    learnPacing(stored, limit);
  if (dataPacket_ && firstByteAt_ != 0) {
    const auto delay = static_cast<int>(firstByteAt_ > leftBy_ ? firstByteAt_ - leftBy_ : 0);
    job_.facts.longestAnswerMs = std::max(job_.facts.longestAnswerMs, delay);
    if (timedFrame_) ++job_.facts.answerDelayCounts[std::min(delay, RunFacts::kDelaySlots - 1)];
  }
  reply_[0] = verdict(stored);
}

// A full packet whose answer was not there yet when the packet could have left the wire counts
// toward a paced line. One answered sooner is either the answer on a line without wire time, or a
// stray byte ahead of the real answer on a paced one; listening on until well after the frame has
// left tells them apart.
// Whatever comes in that time belongs to the reply and is judged with it, so the run stays in
// step either way. Nothing: the line does not pace. Something: still unknown.
void FlashSession::learnPacing(std::uint32_t& stored, std::uint32_t limit) {
  if (firstByteAt_ >= leftBy_) {
    // Only a look that found nothing once the packet could have left proves a late answer: a
    // thread held back by a busy machine reads early answers late, too.
    if (quietAtLeft_ && ++pacedAnswers_ >= kPacedAnswersNeeded)
      job_.facts.pacing = LinePacing::Paced;
    return;
  }
  pacedAnswers_ = 0;
  const std::uint64_t until = leftBy_ + kPacingListenMs;
  bool more = false;
  for (std::uint64_t now = platform::monotonicMs(); stored < limit && now < until;
       now = platform::monotonicMs()) {
    if (link_.ReadWithTimeout(reply_.data() + stored, 1, static_cast<std::uint32_t>(until - now)) !=
        1)
      break;
    ++stored;
    more = true;
  }
  if (!more) job_.facts.pacing = LinePacing::Unpaced;
}

std::uint8_t FlashSession::verdict(std::uint32_t stored) {
  if (reply_[0] != kAck) return reply_[0];
  for (std::uint32_t i = 1; i < stored; ++i) {
    if (reply_[i] != kAck) {
      job_.facts.mixedAnswer = true;
      note("the answer held an ACK and another byte: not accepted");
      return reply_[i];
    }
  }
  return kAck;
}

std::int32_t FlashSession::failureCode(std::optional<std::uint8_t> answer,
                                       std::int32_t unanswered) const {
  if (!answer || *answer == 0) return unanswered;
  return statusCode(*answer);
}

bool FlashSession::lineStaysQuietAfterLastAnswer() {
  const auto longest = static_cast<std::uint32_t>(std::max(job_.facts.longestAnswerMs, 0));
  const std::uint64_t until = leftBy_ + std::max(kDrainQuietMs, 2 * longest);
  const std::uint64_t now = platform::monotonicMs();
  std::uint8_t late = 0;
  if (link_.ReadWithTimeout(&late, 1, until > now ? static_cast<std::uint32_t>(until - now) : 0) ==
      0)
    return true;
  job_.facts.lateAnswer = true;
  job_.facts.status = late;
  job_.facts.answered = true;
  note("byte " + hexByte(late) + " after the last packet's answer: the run is no success");
  return false;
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

void FlashSession::note(const std::string& text) { link_.Note(text); }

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
