/*
 * Maps reply-variant names to the reply texts the firmware sends, and parses and prints fault
 * points in one shared spelling. It also decodes escapes in reply text, strips the fault settings
 * from a set of options, and extracts the expected payload from a firmware container.
 * parseFaultPoint and describe use the same names, so a point printed by describe parses back to
 * the same point.
 */
#include "sim/simulator_options.h"

#include <cctype>
#include <utility>

#include "job/flash_image.h"

namespace r7k::sim {
namespace {

struct VariantName {
  const char* name;
  ReplyVariant variant;
};

// Lookup is exact and case-sensitive. The last two entries are aliases for variants already
// listed, so replyVariantNames returns eleven names for nine variants, in this order.
constexpr VariantName kVariantNames[] = {
    {"uhf", ReplyVariant::Uhf},
    {"vhf", ReplyVariant::Vhf},
    {"uhf-nocrypt", ReplyVariant::UhfNoCrypto},
    {"vhf-nocrypt", ReplyVariant::VhfNoCrypto},
    {"nms", ReplyVariant::Nms},
    {"no-model", ReplyVariant::NoModel},
    {"both-bands", ReplyVariant::BothBands},
    {"flash-ok", ReplyVariant::FlashOk},
    {"flash-ok-crypt", ReplyVariant::FlashOkCrypt},
    {"wrong-band", ReplyVariant::Vhf},  // the embedded image is UHF
    {"no-crypto", ReplyVariant::UhfNoCrypto},
};

// Accepts only one to nine digits, so std::stoi never overflows (the largest is 999,999,999) and
// signs, spaces and empty text are refused. "007" gives 7.
std::optional<int> parseIndex(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::stoi(text);
}

}  // namespace

std::string replyText(ReplyVariant variant) {
  switch (variant) {
    case ReplyVariant::Uhf:
      return "H3069 OK HR7KUHF+ CRYPTUHF\r\n";
    case ReplyVariant::Vhf:
      return "H3069 OK HR7KVHF+ CRYPTVHF\r\n";
    case ReplyVariant::UhfNoCrypto:
      return "H3069 OK HR7KUHF+\r\n";
    case ReplyVariant::VhfNoCrypto:
      return "H3069 OK HR7KVHF+\r\n";
    case ReplyVariant::Nms:
      return "H3069 OK HR7KNMS+\r\n";
    case ReplyVariant::NoModel:
      return "H3069 OK\r\n";
    case ReplyVariant::BothBands:
      return "H3069 OK HR7KUHF+ HR7KVHF+\r\n";
    case ReplyVariant::FlashOk:
      return "FLASH OK\r\n";
    case ReplyVariant::FlashOkCrypt:
      return "FLASH OK CRYPTUHF\r\n";
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::optional<ReplyVariant> replyVariantByName(const std::string& name) {
  for (const auto& entry : kVariantNames)
    if (name == entry.name) return entry.variant;
  return std::nullopt;
}

std::vector<std::string> replyVariantNames() {
  std::vector<std::string> names;
  for (const auto& entry : kVariantNames) names.emplace_back(entry.name);
  return names;
}

// Resets each fault field to the value in a default-constructed SimulatorOptions and keeps
// everything else, such as speeds, timing, reply, runs and expected payload. requestsIgnored and
// noiseSeed are left as given; the help text likewise counts --ignore-requests over all runs.
SimulatorOptions withoutFaults(SimulatorOptions options) {
  const SimulatorOptions healthy;
  options.silent = healthy.silent;
  options.noReplyToRequest = healthy.noReplyToRequest;
  options.ackAfterEnq = healthy.ackAfterEnq;
  options.answerToEraseSelect = healthy.answerToEraseSelect;
  options.faultBlock = healthy.faultBlock;
  options.answerToFaultBlock = healthy.answerToFaultBlock;
  options.answerToEraseEnd = healthy.answerToEraseEnd;
  options.answerToProgramSelect = healthy.answerToProgramSelect;
  options.faultPacket = healthy.faultPacket;
  options.answerToFaultPacket = healthy.answerToFaultPacket;
  options.noise = healthy.noise;
  options.hangUpAt = healthy.hangUpAt;
  options.strays = healthy.strays;
  options.answerDelays = healthy.answerDelays;
  options.enqLateMs = healthy.enqLateMs;
  options.syncNoiseCount = healthy.syncNoiseCount;
  options.latencyTimerMs = healthy.latencyTimerMs;
  return options;
}

std::optional<std::vector<std::uint8_t>> payloadOfContainer(std::vector<std::uint8_t> container) {
  FlashImage image;
  // Yields nothing unless prepareImage reports Ready; the result copies payloadLength bytes from
  // the start of the prepared image's payload.
  if (prepareImage(std::move(container), image) != ImageStatus::Ready) return std::nullopt;
  const auto* begin = image.payload();
  return std::vector<std::uint8_t>(begin, begin + image.split.payloadLength);
}

// Nothing when no container is embedded or when it fails to prepare.
std::optional<std::vector<std::uint8_t>> embeddedPayload() {
  auto container = loadEmbeddedContainer();
  if (!container) return std::nullopt;
  return payloadOfContainer(std::move(*container));
}

// Known escapes become their byte, \0 included. Any other escape, such as \q, is kept as backslash
// and letter, and a backslash at the very end stays as it is. \x reads at most two hex digits:
// "\x41B" gives "AB", "\x4" gives byte 4, and "\xZ" with no digit keeps "\x" followed by "Z".
std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'r':
        out += '\r';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case '\\':
        out += '\\';
        break;
      case 'x': {
        int value = 0, digits = 0;
        while (digits < 2 && i + 1 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1]))) {
          const char h = static_cast<char>(std::tolower(static_cast<unsigned char>(text[++i])));
          value =
              value * 16 + (std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : h - 'a' + 10);
          ++digits;
        }
        if (digits == 0)
          out += "\\x";
        else
          out += static_cast<char>(value);
        break;
      }
      default:
        out += '\\';
        out += c;
        break;
    }
  }
  return out;
}

// Splits at the first colon. Indexed names need a digit index after it, as in "erase:2", so
// "packet" or "erase:" alone is refused. Names without an index refuse any colon, so "connect:1"
// fails; parsePointAndValues and --noise use this to find where the point ends.
std::optional<FaultPoint> parseFaultPoint(const std::string& text) {
  const auto colon = text.find(':');
  const std::string name = text.substr(0, colon);
  const std::string arg = colon == std::string::npos ? "" : text.substr(colon + 1);
  struct Named {
    const char* name;
    FaultEvent event;
    bool indexed;
  };
  static constexpr Named kNames[] = {
      {"connect", FaultEvent::Connect, false},
      {"request", FaultEvent::Request, false},
      {"enq", FaultEvent::Enq, true},
      {"erase-select", FaultEvent::EraseSelect, false},
      {"erase", FaultEvent::EraseBlock, true},
      {"erase-end", FaultEvent::EraseEnd, false},
      {"program-select", FaultEvent::ProgramSelect, false},
      {"packet", FaultEvent::Packet, true},
  };
  for (const auto& n : kNames) {
    if (name != n.name) continue;
    FaultPoint point{n.event, 0};
    if (n.indexed) {
      const auto index = parseIndex(arg);
      if (!index) return std::nullopt;
      point.index = *index;
    } else if (colon != std::string::npos) {
      return std::nullopt;
    }
    return point;
  }
  return std::nullopt;
}

// Produces the spelling parseFaultPoint reads, except that leading zeros are lost: "packet:007"
// prints as "packet:7".
std::string describe(const FaultPoint& point) {
  switch (point.event) {
    case FaultEvent::Connect:
      return "connect";
    case FaultEvent::Request:
      return "request";
    case FaultEvent::Enq:
      return "enq:" + std::to_string(point.index);
    case FaultEvent::EraseSelect:
      return "erase-select";
    case FaultEvent::EraseBlock:
      return "erase:" + std::to_string(point.index);
    case FaultEvent::EraseEnd:
      return "erase-end";
    case FaultEvent::ProgramSelect:
      return "program-select";
    case FaultEvent::Packet:
      return "packet:" + std::to_string(point.index);
  }
  // Reached only for an event outside the enumerators.
  return "?";
}

}  // namespace r7k::sim
