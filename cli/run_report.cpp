/*
 * Builds the text and JSON lines that the command line prints about failed tries, failed runs and
 * each port's result, all from run records. Each function returns finished lines and prints
 * nothing itself.
 */
#include "cli/run_report.h"

#include <nlohmann/json.hpp>

#include "records/json_line.h"
#include "records/run_record.h"

namespace r7k::cli {
namespace {

// The dialog's text on one line: CR LF between its lines becomes a space.
std::string oneLine(const std::string& text) {
  std::string line;
  for (std::size_t at = 0; at < text.size(); ++at) {
    // Only a CR LF pair is joined: "a\r\nb" becomes "a b", while a lone CR or LF is copied
    // unchanged.
    if (text.compare(at, 2, "\r\n") == 0) {
      line += ' ';
      ++at;
    } else {
      line += text[at];
    }
  }
  return line;
}

}  // namespace

std::vector<std::string> diagnosisLines(const std::string& label, const records::RunRecord& run) {
  std::vector<std::string> lines;
  for (const std::string& fact : run.diagnosis) lines.push_back(label + ":   " + fact);
  if (!run.advice.empty()) lines.push_back(label + ":   advice: " + run.advice);
  return lines;
}

std::string attemptLine(const std::string& label, const records::RunRecord& run, int tries) {
  return label + ": try " + std::to_string(run.attempt) + " of " + std::to_string(tries) +
         " failed (" + run.phase + "): result " + std::to_string(run.resultCode) + ": " +
         oneLine(run.resultText) + "; nothing erased, trying again";
}

std::string failureSummary(const std::vector<std::pair<std::string, std::int32_t>>& failed,
                           std::size_t total, bool interrupted) {
  // Example: with COM2 failing with result 1 among 5 runs and no interruption, the line is "1 of 5
  // runs failed: COM2 (1)."; with no failures it is "0 of 5 runs failed."
  std::string line = std::to_string(failed.size()) + " of " + std::to_string(total) +
                     " runs failed" + (interrupted ? " (interrupted)" : "");
  for (std::size_t i = 0; i < failed.size(); ++i)
    line +=
        (i == 0 ? ": " : ", ") + failed[i].first + " (" + std::to_string(failed[i].second) + ")";
  return line + ".";
}

std::string jsonResult(const records::RunRecord& run, int tries, const std::string& imageVerdict) {
  // The record's members, then the port's own: how many tries, and a simulated modem's verdict.
  records::Json json = records::toJson(run);
  json["tries"] = tries;
  // The simulated_modem key is added only when a verdict was given, so real ports carry just the
  // record and the tries.
  if (!imageVerdict.empty()) json["simulated_modem"] = records::byteString(imageVerdict);
  return records::jsonLine(json);
}

}  // namespace r7k::cli
