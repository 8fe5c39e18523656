/*
 * Turns run-log records into the fixed-width --history table and prints the last runs kept in the
 * state folder. historyTable builds a heading, one row per record and an indented line for any
 * late answers; showHistory reads the log and prints either a notice that nothing is recorded or
 * the table.
 */
#include "cli/run_history.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "records/run_log.h"

namespace r7k::cli {
namespace {

// The first line of a result text (the dialog's texts may run over several).
std::string firstLine(const std::string& text) {
  // With no line break, find_first_of gives npos and the whole text is kept.
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

std::vector<std::string> historyTable(const std::vector<records::RunRecord>& runs) {
  std::vector<std::string> lines;
  char line[512];
  // The heading uses the same column widths as the rows, so the columns line up; any line longer
  // than the 512-byte buffer is cut short.
  std::snprintf(line, sizeof line, "%-20s  %-14s  %-3s  %6s  %-21s  %9s  %8s  %s", "TIME (UTC)",
                "PORT", "TRY", "RESULT", "PHASE", "BYTES", "SECONDS", "TEXT");
  lines.emplace_back(line);
  for (const records::RunRecord& run : runs) {
    // An abandoned run shows a dash instead of a result code, and only the first line of its
    // result text is shown.
    std::snprintf(line, sizeof line, "%-20s  %-14s  %-3d  %6s  %-21s  %9u  %8.1f  %s",
                  run.time.c_str(), run.port.c_str(), run.attempt,
                  run.abandoned ? "-" : std::to_string(run.resultCode).c_str(), run.phase.c_str(),
                  run.bytesProgrammed, run.seconds, firstLine(run.resultText).c_str());
    lines.emplace_back(line);
    // What the result cannot tell: answers that came late, and why.
    if (!run.lateAnswers.empty()) lines.push_back(std::string(22, ' ') + run.lateAnswers);
  }
  return lines;
}

int showHistory(int count) {
  const records::RunLog log = records::RunLog::inStateFolder();
  const auto runs = log.last(static_cast<std::size_t>(count));
  if (runs.empty()) {
    std::printf("No runs recorded in %s.\n",
                log.path().empty() ? "the run log (no state folder)" : log.path().c_str());
    return kExitSuccess;
  }
  std::printf("The last %zu run(s) in %s:\n", runs.size(), log.path().c_str());
  for (const std::string& line : historyTable(runs)) std::printf("%s\n", line.c_str());
  return kExitSuccess;
}

}  // namespace r7k::cli
