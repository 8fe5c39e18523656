#include "records/run_record.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "records/json_line.h"

namespace r7k::records {
namespace {

std::optional<long long> number(const std::map<std::string, std::string>& members,
                                const char* key) {
  const auto found = members.find(key);
  if (found == members.end() || found->second.empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(found->second.c_str(), &end, 10);
  if (end == found->second.c_str()) return std::nullopt;
  return value;
}

std::string text(const std::map<std::string, std::string>& members, const char* key) {
  const auto found = members.find(key);
  return found == members.end() ? std::string() : found->second;
}

std::vector<std::string> lines(const std::string& joined) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < joined.size()) {
    const auto end = joined.find('\n', start);
    out.push_back(joined.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(when - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

RunRecord recordOfRun(const CMassFlash_3069& job, const WireSummary& wire) {
  RunRecord record;
  record.time = utcTimestamp(std::chrono::system_clock::now());
  record.resultCode = job.resultCode;
  record.resultText = job.ResultText(job.resultCode);
  record.phase = phaseName(job.facts.phase);
  record.bytesProgrammed = job.bytesProgrammed;
  const RunFacts& facts = job.facts;
  record.pacing = pacingName(facts.pacing);
  record.earlyBytes = facts.earlyBytes;
  record.longestAnswerMs = facts.longestAnswerMs;
  record.resumedInLoader = facts.resumedInLoader;
  if (job.resultCode == 0) return record;
  record.modemReply = facts.modemReply;
  if (facts.lastBlock >= 0) record.lastBlock = facts.lastBlock;
  if (facts.packetsSent > 0) record.packetsSent = facts.packetsSent;
  if (facts.answered) record.status = facts.status;
  record.eraseBegan = facts.eraseBegan;
  record.deviceFailed = wire.deviceFailed;
  record.outOfStep = facts.outOfStep;
  record.mixedAnswer = facts.mixedAnswer;
  record.lateAnswer = facts.lateAnswer;
  record.writeFailed = facts.writeFailed;
  Diagnosis diagnosis = diagnose(job, wire);
  record.diagnosis = std::move(diagnosis.facts);
  record.advice = std::move(diagnosis.advice);
  record.lastBytes = wire.lastBytes;
  return record;
}

std::string toJsonLine(const RunRecord& r) {
  JsonObject json;
  json.add("time", r.time)
      .add("program", r.program)
      .add("version", r.toolVersion)
      .add("port", r.port)
      .add("device", r.device)
      .add("attempt", std::int64_t{r.attempt})
      .add("result", std::int64_t{r.resultCode})
      .add("text", r.resultText)
      .add("phase", r.phase)
      .add("bytes_programmed", std::int64_t{r.bytesProgrammed})
      .addFixed("seconds", r.seconds, 3)
      .add("line_pacing", r.pacing)
      .add("early_bytes", std::int64_t{r.earlyBytes});
  if (r.longestAnswerMs >= 0)
    json.add("longest_answer_ms", std::int64_t{r.longestAnswerMs});
  else
    json.addNull("longest_answer_ms");
  if (r.resumedInLoader) json.add("resumed_in_loader", true);
  if (r.resultCode == 0) return json.text();
  json.add("modem_reply", r.modemReply);
  auto optional = [&](const char* key, const std::optional<int>& value) {
    if (value)
      json.add(key, std::int64_t{*value});
    else
      json.addNull(key);
  };
  optional("last_block", r.lastBlock);
  optional("packets_sent", r.packetsSent);
  optional("status", r.status);
  json.add("erase_began", r.eraseBegan)
      .add("device_failed", r.deviceFailed)
      .add("out_of_step", r.outOfStep)
      .add("mixed_answer", r.mixedAnswer)
      .add("late_answer", r.lateAnswer)
      .add("write_failed", r.writeFailed)
      .add("diagnosis", r.diagnosis)
      .add("advice", r.advice)
      .add("last_bytes", r.lastBytes);
  return json.text();
}

std::optional<RunRecord> parseRunRecord(std::string_view line) {
  const auto members = parseJsonObject(line);
  if (!members || !members->count("result") || !members->count("time")) return std::nullopt;
  const auto code = number(*members, "result");
  if (!code) return std::nullopt;
  RunRecord r;
  r.time = text(*members, "time");
  r.program = text(*members, "program");
  r.toolVersion = text(*members, "version");
  r.port = text(*members, "port");
  r.device = text(*members, "device");
  r.attempt = static_cast<int>(number(*members, "attempt").value_or(1));
  r.resultCode = static_cast<std::int32_t>(*code);
  r.resultText = text(*members, "text");
  r.phase = text(*members, "phase");
  r.bytesProgrammed = static_cast<std::uint32_t>(number(*members, "bytes_programmed").value_or(0));
  const std::string seconds = text(*members, "seconds");
  std::from_chars(seconds.data(), seconds.data() + seconds.size(), r.seconds);
  r.pacing = text(*members, "line_pacing");
  r.earlyBytes = static_cast<int>(number(*members, "early_bytes").value_or(0));
  r.longestAnswerMs = static_cast<int>(number(*members, "longest_answer_ms").value_or(-1));
  r.resumedInLoader = text(*members, "resumed_in_loader") == "true";
  r.modemReply = text(*members, "modem_reply");
  if (const auto v = number(*members, "last_block")) r.lastBlock = static_cast<int>(*v);
  if (const auto v = number(*members, "packets_sent")) r.packetsSent = static_cast<int>(*v);
  if (const auto v = number(*members, "status")) r.status = static_cast<int>(*v);
  r.eraseBegan = text(*members, "erase_began") == "true";
  r.deviceFailed = text(*members, "device_failed") == "true";
  r.outOfStep = text(*members, "out_of_step") == "true";
  r.mixedAnswer = text(*members, "mixed_answer") == "true";
  r.lateAnswer = text(*members, "late_answer") == "true";
  r.writeFailed = text(*members, "write_failed") == "true";
  r.diagnosis = lines(text(*members, "diagnosis"));
  r.advice = text(*members, "advice");
  r.lastBytes = text(*members, "last_bytes");
  return r;
}

}  // namespace r7k::records
