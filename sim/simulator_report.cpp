#include "sim/simulator_report.h"

#include <algorithm>
#include <cstdio>

namespace r7k::sim {
namespace {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

// Text with control bytes shown as escapes, for the human report.
std::string printable(const std::string& text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string ms(double value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  return buf;
}

std::string seconds(double valueMs) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%9.3f s", valueMs / 1000.0);
  return buf;
}

// "0-13" or "0, 2, 5" for the blocks erased.
std::string blockList(const std::vector<int>& blocks) {
  if (blocks.empty()) return "none";
  bool contiguous = true;
  for (std::size_t i = 1; i < blocks.size(); ++i) contiguous &= blocks[i] == blocks[i - 1] + 1;
  if (contiguous && blocks.size() > 1)
    return std::to_string(blocks.front()) + "-" + std::to_string(blocks.back());
  std::string out;
  for (const int b : blocks) out += (out.empty() ? "" : ", ") + std::to_string(b);
  return out;
}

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
  return "?";
}

bool SimulatorReport::reached(Phase phase) const {
  return std::any_of(phases.begin(), phases.end(),
                     [phase](const PhaseEntry& e) { return e.phase == phase; });
}

std::string toJson(const SimulatorReport& r) {
  std::string j = "{\n";
  j += "  \"run\": " + std::to_string(r.run) + ",\n";
  j += "  \"slave\": " + jsonString(r.slavePath) + ",\n";
  j += "  \"com\": " + std::to_string(r.comNumber) + ",\n";
  j += "  \"startedInLoader\": " + std::string(r.startedInLoader ? "true" : "false") + ",\n";
  j += "  \"ended\": " + std::string(r.ended ? "true" : "false") + ",\n";
  j += "  \"endReason\": " + jsonString(r.endReason) + ",\n";
  j += "  \"endedAtMs\": " + ms(r.endedAtMs) + ",\n";
  j += "  \"lastPhase\": " + jsonString(phaseName(r.lastPhase())) + ",\n";
  j += "  \"phases\": [";
  for (std::size_t i = 0; i < r.phases.size(); ++i) {
    const auto& p = r.phases[i];
    j += std::string(i ? "," : "") + "\n    {\"phase\": " + jsonString(phaseName(p.phase)) +
         ", \"atMs\": " + ms(p.atMs) + ", \"baud\": " + std::to_string(p.baud) + "}";
  }
  j += r.phases.empty() ? "],\n" : "\n  ],\n";
  const auto& f = r.frames;
  j += "  \"frames\": {\"requests\": " + std::to_string(f.requests) +
       ", \"enq\": " + std::to_string(f.enq) +
       ", \"eraseSelect\": " + std::to_string(f.eraseSelect) +
       ", \"eraseBlocks\": " + std::to_string(f.eraseBlocks) +
       ", \"eraseEnd\": " + std::to_string(f.eraseEnd) +
       ", \"programSelect\": " + std::to_string(f.programSelect) +
       ", \"packets\": " + std::to_string(f.packets) +
       ", \"shortPackets\": " + std::to_string(f.shortPackets) +
       ", \"badChecksums\": " + std::to_string(f.badChecksums) +
       ", \"unknownBytes\": " + std::to_string(f.unknownBytes) +
       ", \"garbledBytes\": " + std::to_string(f.garbledBytes) +
       ", \"incompleteFrames\": " + std::to_string(f.incompleteFrames) + "},\n";
  j += "  \"violations\": [";
  for (std::size_t i = 0; i < r.violations.size(); ++i) {
    const auto& v = r.violations[i];
    j += std::string(i ? "," : "") + "\n    {\"atMs\": " + ms(v.atMs) +
         ", \"phase\": " + jsonString(phaseName(v.phase)) + ", \"text\": " + jsonString(v.text) +
         "}";
  }
  j += r.violations.empty() ? "],\n" : "\n  ],\n";
  j += "  \"faults\": [";
  for (std::size_t i = 0; i < r.faults.size(); ++i)
    j += std::string(i ? ", " : "") + jsonString(r.faults[i]);
  j += "],\n";
  j += "  \"replySent\": " + jsonString(r.replySent) + ",\n";
  j += "  \"bytesReceived\": " + std::to_string(r.bytesReceived) + ",\n";
  j += "  \"bytesSent\": " + std::to_string(r.bytesSent) + ",\n";
  j += "  \"erasedBlocks\": [";
  for (std::size_t i = 0; i < r.erasedBlocks.size(); ++i)
    j += std::string(i ? ", " : "") + std::to_string(r.erasedBlocks[i]);
  j += "],\n";
  j += "  \"bytesProgrammed\": " + std::to_string(r.programmed.size()) + ",\n";
  j += "  \"expectedKnown\": " + std::string(r.expectedKnown ? "true" : "false") + ",\n";
  j += "  \"expectedBytes\": " + std::to_string(r.expectedSize) + ",\n";
  j += "  \"imageMatches\": " + std::string(r.imageMatches ? "true" : "false") + ",\n";
  j += "  \"firstMismatch\": " + std::to_string(r.firstMismatch) + "\n";
  j += "}\n";
  return j;
}

std::string toText(const SimulatorReport& r) {
  std::string t = "Simulated modem, run " + std::to_string(r.run) + " on " + r.slavePath;
  if (r.comNumber > 0) t += " (COM" + std::to_string(r.comNumber) + ")";
  t += "\n";
  t +=
      r.ended ? "  ended: " + r.endReason + " at" + seconds(r.endedAtMs) + "\n" : "  in progress\n";
  if (r.startedInLoader) t += "  started in the loader\n";
  t += "  phases:\n";
  for (const auto& p : r.phases) {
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
    for (const auto& v : r.violations)
      t += "    " + seconds(v.atMs) + "  [" + phaseName(v.phase) + "] " + v.text + "\n";
  }
  return t;
}

}  // namespace r7k::sim
