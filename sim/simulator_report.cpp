/*
 * Turns the account of one run into two forms: a JSON object and several lines of text for people.
 * phaseName gives both forms the same phase names, and lastPhase and reached read the phase list
 * in the order its entries were added. The JSON form rounds every time to the microsecond, passes
 * texts through records::byteString and gives the programmed bytes only as a count. The text form
 * escapes control bytes in the reply and shows the erased blocks as a range when it can.
 */
#include "sim/simulator_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace r7k::sim {
namespace {

// Text with control bytes shown as escapes, for the human report.
std::string printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    // The cast makes bytes from 0x80 up compare as 128 to 255 and print as two hex digits; with a
    // signed char they would be negative and print as eight.
    const auto c = static_cast<unsigned char>(ch);
    // CR and LF get letter escapes, and other control or non-ASCII bytes become \xHH: byte 0x06
    // gives "\x06" and 0xFF gives "\xFF".
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c >= 0x7F) {
      // Room for the five characters of "\xHH" and the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string seconds(double valueMs) {
  char buf[32];
  // Padded to nine characters with three decimals: 1500 ms gives "    1.500 s". toText relies on
  // this leading space after "at".
  std::snprintf(buf, sizeof buf, "%9.3f s", valueMs / 1000.0);
  return buf;
}

// "0-13" or "0, 2, 5" for the blocks erased.
std::string blockList(const std::vector<int>& blocks) {
  // The empty list reads "none", not an empty string.
  if (blocks.empty()) return "none";
  bool contiguous = true;
  // The list counts as contiguous only if each block is one more than the one before it: {3,2} is
  // not.
  for (std::size_t i = 1; i < blocks.size(); ++i) contiguous &= blocks[i] == blocks[i - 1] + 1;
  // A range needs at least two blocks, so {0,1,2} gives "0-2" and {5} gives "5" through the list
  // below. {0,2,5} gives "0, 2, 5".
  if (contiguous && blocks.size() > 1)
    return std::to_string(blocks.front()) + "-" + std::to_string(blocks.back());
  std::string out;
  for (const int b : blocks) out += (out.empty() ? "" : ", ") + std::to_string(b);
  return out;
}

// Times in milliseconds to the microsecond, as the simulator measures them.
double microseconds(double ms) { return std::round(ms * 1000) / 1000; }

}  // namespace

const char* phaseName(Phase phase) {
  switch (phase) {
    case Phase::Waiting:
      return "waiting";
    case Phase::Connected:
      return "connected";
    case Phase::Request:
      return "request";
    case Phase::Reply:
      return "reply";
    case Phase::Loader:
      return "loader";
    case Phase::Synced:
      return "synced";
    case Phase::EraseSelected:
      return "erase-selected";
    case Phase::Erasing:
      return "erasing";
    case Phase::EraseEnded:
      return "erase-ended";
    case Phase::ProgramSelected:
      return "program-selected";
    case Phase::Programming:
      return "programming";
    case Phase::Ended:
      return "ended";
  }
  // The switch names every enumerator, so this is reached only for a Phase value outside them,
  // such as one cast from an integer.
  return "?";
}

bool SimulatorReport::reached(Phase phase) const {
  // This scans the whole list, so a phase counts as reached even after later phases have been
  // added.
  return std::any_of(phases.begin(), phases.end(),
                     [phase](const PhaseEntry& e) { return e.phase == phase; });
}

records::Json toJsonValue(const SimulatorReport& r) {
  using records::byteString;
  using records::Json;
  Json phases = Json::array();
  for (const auto& p : r.phases)
    phases.push_back(
        {{"phase", phaseName(p.phase)}, {"atMs", microseconds(p.atMs)}, {"baud", p.baud}});
  const auto& f = r.frames;
  Json violations = Json::array();
  for (const auto& v : r.violations)
    violations.push_back({{"atMs", microseconds(v.atMs)},
                          {"phase", phaseName(v.phase)},
                          {"text", byteString(v.text)}});
  Json faults = Json::array();
  for (const auto& fault : r.faults) faults.push_back(byteString(fault));
  // lastPhase falls back to "waiting" when no phase was recorded. firstMismatch stays -1 when
  // there is nothing to point at.
  return {{"run", r.run},
          {"slave", byteString(r.slavePath)},
          {"com", r.comNumber},
          {"startedInLoader", r.startedInLoader},
          {"ended", r.ended},
          {"endReason", byteString(r.endReason)},
          {"endedAtMs", microseconds(r.endedAtMs)},
          {"lastPhase", phaseName(r.lastPhase())},
          {"phases", std::move(phases)},
          {"frames",
           {{"requests", f.requests},
            {"enq", f.enq},
            {"eraseSelect", f.eraseSelect},
            {"eraseBlocks", f.eraseBlocks},
            {"eraseEnd", f.eraseEnd},
            {"programSelect", f.programSelect},
            {"packets", f.packets},
            {"shortPackets", f.shortPackets},
            {"badChecksums", f.badChecksums},
            {"unknownBytes", f.unknownBytes},
            {"garbledBytes", f.garbledBytes},
            {"incompleteFrames", f.incompleteFrames}}},
          {"violations", std::move(violations)},
          {"faults", std::move(faults)},
          {"replySent", byteString(r.replySent)},
          {"bytesReceived", r.bytesReceived},
          {"bytesSent", r.bytesSent},
          {"erasedBlocks", r.erasedBlocks},
          {"bytesProgrammed", r.programmed.size()},
          {"expectedKnown", r.expectedKnown},
          {"expectedBytes", r.expectedSize},
          {"imageMatches", r.imageMatches},
          {"firstMismatch", r.firstMismatch}};
}

// The indentation and the final line end come from records::jsonText.
std::string toJson(const SimulatorReport& r) { return records::jsonText(toJsonValue(r)); }

std::string toText(const SimulatorReport& r) {
  std::string t = "Simulated modem, run " + std::to_string(r.run) + " on " + r.slavePath;
  // The COM suffix appears only for a published number; 0 means none.
  if (r.comNumber > 0) t += " (COM" + std::to_string(r.comNumber) + ")";
  t += "\n";
  t +=
      r.ended ? "  ended: " + r.endReason + " at" + seconds(r.endedAtMs) + "\n" : "  in progress\n";
  if (r.startedInLoader) t += "  started in the loader\n";
  t += "  phases:\n";
  for (const auto& p : r.phases) {
    // Each phase line fits this buffer. The name column is padded to 17 characters, which holds
    // the longest name, "program-selected", with a space to spare.
    char line[96];
    std::snprintf(line, sizeof line, "    %s  %-17s %7u bit/s\n", seconds(p.atMs).c_str(),
                  phaseName(p.phase), p.baud);
    t += line;
  }
  if (!r.replySent.empty()) t += "  reply sent: \"" + printable(r.replySent) + "\"\n";
  const auto& f = r.frames;
  t += "  frames: request " + std::to_string(f.requests) + ", ENQ " + std::to_string(f.enq) +
       ", 'H' " + std::to_string(f.eraseSelect) + ", erase " + std::to_string(f.eraseBlocks) +
       " (blocks " + blockList(r.erasedBlocks) + "), end of erasure " + std::to_string(f.eraseEnd) +
       ", 'C' " + std::to_string(f.programSelect) + ", packets " + std::to_string(f.packets) +
       " + " + std::to_string(f.shortPackets) + " short\n";
  t += "  line: " + std::to_string(r.bytesReceived) + " bytes received, " +
       std::to_string(r.bytesSent) + " sent; bad checksums " + std::to_string(f.badChecksums) +
       ", unknown bytes " + std::to_string(f.unknownBytes) + ", garbled bytes " +
       std::to_string(f.garbledBytes) + ", incomplete frames " +
       std::to_string(f.incompleteFrames) + "\n";
  t += "  programmed: " + std::to_string(r.programmed.size()) + " bytes";
  if (r.expectedKnown) {
    t += "; expected " + std::to_string(r.expectedSize) + " bytes: ";
    // A firstMismatch equal to the programmed size means every programmed byte matched but some
    // were still to come. For example, 1000 of 4096 bytes programmed with firstMismatch 1000 gives
    // INCOMPLETE. A smaller offset names the first differing byte, and -1 without a match gives
    // plain DIFFERENT.
    if (r.imageMatches)
      t += "match";
    else if (r.firstMismatch == static_cast<long long>(r.programmed.size()))
      t += "INCOMPLETE (what was programmed matches)";
    else if (r.firstMismatch >= 0)
      t += "DIFFERENT from byte " + std::to_string(r.firstMismatch);
    else
      t += "DIFFERENT";
  } else {
    t += "; no expected payload";
  }
  t += "\n";
  if (!r.faults.empty()) {
    t += "  faults injected:\n";
    for (const auto& fault : r.faults) t += "    " + fault + "\n";
  }
  if (r.violations.empty()) {
    t += "  protocol violations: none\n";
  } else {
    t += "  protocol violations: " + std::to_string(r.violations.size()) + "\n";
    // Each violation shows when it happened and the phase the modem was in at that moment.
    for (const auto& v : r.violations)
      t += "    " + seconds(v.atMs) + "  [" + phaseName(v.phase) + "] " + v.text + "\n";
  }
  return t;
}

}  // namespace r7k::sim
