/*
 * Turns a failed run's facts, result code and wire summary into readable facts and one line of
 * advice. diagnose first adds what the phase the run stopped in tells, then the flags any phase
 * may raise, then whether erasure began, and picks the advice in a fixed order of precedence.
 * replyMismatch names why an identification reply does not suit the image, and worthRetrying
 * allows a plain rerun only for failures before erasure began.
 */
#include "records/diagnosis.h"

#include <cstdio>

#include "job/flash_container.h"
#include "platform/port_use.h"

namespace r7k::records {
namespace {

// Result codes compared with job.resultCode, and the byte compared with the last answer's status.
constexpr std::int32_t kNoModem = 1;
constexpr std::int32_t kNotSuitable = 85;
constexpr std::int32_t kWrongReply = 97;
constexpr std::int32_t kUserInterrupted = 98;
constexpr std::uint8_t kNak = 0x15;

bool has(const std::string& text, const char* marker) {
  return text.find(marker) != std::string::npos;
}

// Any band other than kBandVhf is named UHF.
const char* bandName(std::int32_t band) { return band == kBandVhf ? "VHF" : "UHF"; }

std::string hexByte(std::uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The reply as one readable line: control characters shown as C escapes.
std::string shownReply(const std::string& reply) {
  std::string shown;
  for (const char c : reply) {
    const auto byte = static_cast<unsigned char>(c);
    // A reply of "OK", a carriage return and a 0x06 byte shows as OK\r\x06.
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (byte < 0x20 || byte >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string erasureFact(const RunFacts& facts) {
  if (!facts.eraseBegan) return "nothing was erased: the modem still runs its old firmware";
  return "erasure had begun (up to block " + std::to_string(facts.lastBlock) +
         "): the modem's old firmware is gone; it needs a successful run before it works again";
}

// The answer to the last loader frame, in words.
std::string answerText(const RunFacts& facts) {
  // An unanswered frame reads "no answer" whatever status holds.
  if (!facts.answered) return "no answer";
  if (facts.status == kNak) return "NAK (0x15)";
  return "status byte " + hexByte(facts.status);
}

}  // namespace

std::string replyMismatch(const std::string& reply, const CMassFlash_3069& job) {
  const char* imageBand = bandName(job.band);
  // This test comes before the band tests, so an old-format reply is put down to its processor,
  // not its band.
  if (has(reply, "FLASH OK"))
    return "the modem gives the old reply \"FLASH OK\" (an H8/3048 processor, or H8/3069 "
           "firmware 3.00); this image is for H8/3069 " +
           std::string(imageBand) + " modems";
  const bool uhf = has(reply, "HR7KUHF+") || has(reply, "CRYPTUHF");
  const bool vhf = has(reply, "HR7KVHF+") || has(reply, "CRYPTVHF");
  // A band counts as reported only when the other band is absent; a reply naming both or neither
  // goes on to the next tests.
  if (job.band == kBandUhf && vhf && !uhf) return "the modem reports VHF, this image is UHF";
  if (job.band == kBandVhf && uhf && !vhf) return "the modem reports UHF, this image is VHF";
  // Only an enciphered image needs the CRYPT marker of its own band, CRYPTUHF for a UHF image.
  if (job.cryptImage == 1) {
    const std::string wanted = std::string("CRYPT") + imageBand;
    if (!has(reply, wanted.c_str())) {
      if (has(reply, "HR7KNMS+"))
        return "the modem reports the NMS model without " + wanted + "; this image is an " +
               "enciphered " + imageBand + " image";
      return "the modem does not report " + wanted + " (crypto capability for " + imageBand +
             "), which this enciphered image needs";
    }
  }
  // Reached when no earlier rule refused; an empty result means the reply gives no reason.
  if (!has(reply, "H3069 OK")) return "the reply lacks the processor marker \"H3069 OK\"";
  return {};
}

bool worthRetrying(const CMassFlash_3069& job) {
  const RunFacts& facts = job.facts;
  // A success, a run whose erasure began or a cancelled run is never rerun; otherwise only no
  // reply while identifying, any sync failure or a failed erase selection qualifies.
  if (job.resultCode == 0 || facts.eraseBegan || job.cancelRequested.load() != 0) return false;
  return (facts.phase == RunPhase::Identifying && job.resultCode == kNoModem) ||
         facts.phase == RunPhase::Syncing || facts.phase == RunPhase::SelectingErase;
}

namespace {

// What to do about a port that could not be opened, by what the open found (the run's thread
// keeps it); the generic words only when the system told nothing more.
std::string openingAdvice(const platform::PortTrouble& trouble) {
  switch (trouble.kind) {
    case platform::PortTroubleKind::PermissionDenied:
      // With no group reported the words stay generic.
      return "this user may not open the device: join " +
             (trouble.group.empty() ? std::string("the group that may open it")
                                    : "the group " + trouble.group) +
             ", log in again and run again";
    case platform::PortTroubleKind::Missing:
      return "the device is not there: plug the adapter in or check the port given, then run "
             "again";
    case platform::PortTroubleKind::InUse:
      return "another program holds the port: close it, then run again";
    default:
      return "the port could not be opened: check that the device is there and that no other "
             "program (a terminal, ModemManager) holds it";
  }
}

}  // namespace

Diagnosis diagnose(const CMassFlash_3069& job, const WireSummary& wire) {
  Diagnosis d;
  const RunFacts& facts = job.facts;
  const std::int32_t code = job.resultCode;
  // A success returns an empty diagnosis.
  if (code == 0) return d;

  switch (facts.phase) {
    case RunPhase::NotStarted:
      // This phase returns advice alone, with no facts and no erasure line.
      d.advice =
          "the image does not fit the modem's flash: the program is built wrong, get "
          "another build";
      return d;
    case RunPhase::OpeningPort:
      // Uses the trouble recorded by the last failed open; this phase also returns without facts.
      d.advice = openingAdvice(platform::lastPortTrouble());
      return d;
    case RunPhase::Settling:
      // A cancel while settling returns with the erasure fact alone; any other code here falls
      // through to the common facts and advice.
      if (code == kUserInterrupted) {
        d.facts.push_back(erasureFact(facts));
        d.advice = "cancelled before anything was sent: run again when ready";
        return d;
      }
      break;
    case RunPhase::Identifying:
      if (!facts.modemReply.empty())
        d.facts.push_back("the modem replied \"" + shownReply(facts.modemReply) + "\"");
      // Only these two codes are checked against the image; other codes show the reply alone.
      if (code == kNotSuitable || code == kWrongReply) {
        if (const std::string why = replyMismatch(facts.modemReply, job); !why.empty())
          d.facts.push_back(why);
      }
      break;
    case RunPhase::Syncing: {
      // A count above zero means an ACK came but too late; at zero the number of ENQs sent is
      // shown instead.
      std::string sync =
          facts.enqAnswered > 0
              ? "the loader answered only ENQ " + std::to_string(facts.enqAnswered) +
                    " with ACK, too late (after the 48 allowed)"
              : std::to_string(facts.enqSent) + " ENQ sent at the download speed, no ACK";
      if (facts.strayBytes > 0)
        sync += "; " + std::to_string(facts.strayBytes) + " other byte(s) came back";
      d.facts.push_back(sync);
      break;
    }
    case RunPhase::SelectingErase:
      d.facts.push_back("the erasure selection 'H' got " + answerText(facts));
      break;
    case RunPhase::Erasing:
      d.facts.push_back("erase block " + std::to_string(facts.lastBlock) + " got " +
                        answerText(facts));
      break;
    case RunPhase::EndingErase:
      d.facts.push_back("the end of erasure got " + answerText(facts));
      break;
    case RunPhase::SelectingProgram:
      d.facts.push_back("the programming selection 'C' got " + answerText(facts));
      break;
    case RunPhase::Programming:
      // packetsSent names the packet that failed, and bytesProgrammed counts the bytes
      // acknowledged before it.
      d.facts.push_back("data packet " + std::to_string(facts.packetsSent) + " got " +
                        answerText(facts) + "; " + std::to_string(job.bytesProgrammed) +
                        " bytes were acknowledged before it");
      break;
    case RunPhase::Finished:
      break;
  }
  // These flags are added whatever the phase, after its own fact, in this fixed order.
  if (facts.writeFailed)
    d.facts.push_back("a frame of " + std::to_string(facts.frameLength) +
                      " bytes did not go out whole: the port took " +
                      std::to_string(facts.bytesWritten));
  if (facts.outOfStep)
    d.facts.push_back("answers out of step: byte " + hexByte(facts.status) +
                      " came where no answer was due (before the frame went out, or before it "
                      "could have left the wire)");
  if (facts.mixedAnswer)
    d.facts.push_back("the answer held an ACK and another byte (" + hexByte(facts.status) +
                      "): the frame was not accepted");
  if (facts.lateAnswer)
    d.facts.push_back("a late answer after the last packet: byte " + hexByte(facts.status) +
                      " came after every packet was acknowledged, while the line had to stay "
                      "quiet; a late refusal, or answers out of step");
  if (facts.earlyBytes > 0)
    d.facts.push_back(std::to_string(facts.earlyBytes) +
                      " ACK(s) that could not answer their frame were dropped");
  if (wire.deviceFailed) d.facts.push_back("the device failed: " + wire.failure);
  // The erasure fact is the last fact of every diagnosis that gets this far.
  d.facts.push_back(erasureFact(facts));

  // The advice: a hang-up first, since it explains any silence after it.
  if (wire.deviceFailed) {
    d.advice =
        "the device hung up: the cable or USB adapter was unplugged or the modem lost "
        "power (not a refusal by the modem); reconnect and run again";
  } else if (facts.phase == RunPhase::Identifying && code == kNoModem) {
    d.advice =
        "no reply at 9600 bit/s: check that this is the modem's port, that the modem is "
        "switched on, and the serial cable";
  } else if (facts.phase == RunPhase::Identifying) {
    // Any other identification failure, whether or not the modem replied, is taken as an
    // unsuitable modem.
    d.advice =
        "the modem answered but does not suit this image: flash it with the image for its "
        "type and band";
  } else if (facts.phase == RunPhase::Syncing) {
    d.advice =
        "the modem replied at 9600 bit/s but its loader did not sync at 38400: check that "
        "the adapter and the line carry 38400 bit/s, then run again";
  } else if (facts.writeFailed) {
    // Checked before the flags below, so a short write decides the advice when both were seen.
    d.advice =
        "the port stopped taking bytes in the middle of a frame: check the cable and the USB "
        "adapter, reconnect and run again";
  } else if (facts.outOfStep || facts.mixedAnswer || facts.lateAnswer) {
    // A run with fastReplies set to 1 is also told to run without --fast-replies.
    d.advice = std::string(
                   "line noise or a second answer from the modem (not a fault of its flash); "
                   "run again") +
               (job.fastReplies == 1 ? ", without --fast-replies" : "") +
               ", and if it repeats check the cable and the adapter";
  } else if (facts.phase == RunPhase::Programming && facts.answered && facts.status == kNak) {
    // Only a NAK to a data packet is put down to noise or hardware; a status in any other phase
    // falls to the flash advice below.
    d.advice =
        "the modem refused a data packet (NAK): line noise or modem hardware; run again, "
        "and if it repeats check the cable and the modem";
  } else if (facts.answered) {
    d.advice =
        "the modem reported a status: modem hardware (its flash); run again, and if it "
        "repeats the modem needs service";
  } else {
    // Reached when the last frame got no answer and no earlier case matched.
    d.advice = "the modem stopped answering: check its power and the cable, then run again";
  }
  return d;
}

}  // namespace r7k::records
