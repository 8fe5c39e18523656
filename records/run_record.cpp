/*
 * Builds, writes and reads back the run log's records. recordOfRun fills a RunRecord from a
 * finished job's facts and its wire summary, and fills the failure-only fields only when the
 * result code is nonzero; addLateAnswers adds the adapter-aware latency text once the device is
 * known. toJson writes the record as an ordered object with every string passed through
 * byteString, and toJsonLine puts that object on one line. parseRunRecord reverses this through
 * the lenient readers number, text and flag, so a member that is missing or of the wrong type
 * takes its default instead of rejecting the line.
 */
#include "records/run_record.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/adapter_timer.h"
#include "records/adapter_latency.h"
#include "records/json_line.h"

namespace r7k::records {
namespace {

// A member of a record read back leniently: a member that is missing or of another type (a damaged
// or a foreign line) reads as absent, never as an error.
std::optional<long long> number(const Json& members, const char* key) {
  const auto found = members.find(key);
  if (found == members.end() || !found->is_number()) return std::nullopt;
  // An integer member is returned as it is; only a floating value needs the range check below.
  if (!found->is_number_float()) return found->get<long long>();
  const double value = found->get<double>();
  // The negated test also rejects NaN, since every comparison with NaN is false, and ±1e18 keeps
  // the cast inside long long's range. The cast truncates toward zero: 2.9 becomes 2.
  if (!(value > -1e18 && value < 1e18)) return std::nullopt;
  return static_cast<long long>(value);
}

std::string text(const Json& members, const char* key) {
  const auto found = members.find(key);
  // Strings are stored as byteString wrote them, so bytesOf turns each character U+0000 to U+00FF
  // back into its byte; a non-string member reads as empty.
  return found == members.end() || !found->is_string() ? std::string()
                                                       : bytesOf(found->get<std::string>());
}

bool flag(const Json& members, const char* key) {
  const auto found = members.find(key);
  // Only a JSON true counts: 1, "true", null or a missing member all read as false.
  return found != members.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::string utcTimestamp(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor gives the UTC midnight at or before `when`, also before 1970, so the remainder below is
  // never negative. It is floored to whole seconds, so a fraction never rounds up into the next
  // second.
  const auto day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(when - day));
  // The stamp takes 20 characters plus the terminator; snprintf truncates rather than overrunning
  // if the year ever had more digits.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

RunRecord recordOfRun(const CMassFlash_3069& job, const WireSummary& wire) {
  RunRecord record;
  // Stamped when the record is built, which is as the run ends.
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
  // The median is kept only when at least one packet was measured; otherwise answerDelayMs stays
  // -1, which toJson writes as null. No adapter timer is passed here, unlike addLateAnswers.
  if (const AdapterLatency delays = judgeAdapterLatency(facts, std::nullopt); delays.packets > 0)
    record.answerDelayMs = delays.medianMs;
  // A success stops here and the failure-only fields keep their defaults; toJson stops at the same
  // point, so success lines omit those members.
  if (job.resultCode == 0) return record;
  record.modemReply = facts.modemReply;
  // A negative block or zero packets leaves the optional unset, so it is written as null rather
  // than as a number.
  if (facts.lastBlock >= 0) record.lastBlock = facts.lastBlock;
  if (facts.packetsSent > 0) record.packetsSent = facts.packetsSent;
  // A status is only recorded when the loader answered at all.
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

void addLateAnswers(RunRecord& record, const RunFacts& facts) {
  // The timer is looked up by record.device, and the text names that device, so the device must be
  // set before this call.
  const auto timer = platform::adapterLatencyTimerMs(record.device);
  record.lateAnswers = adapterLatencyText(judgeAdapterLatency(facts, timer), record.device);
}

Json toJson(const RunRecord& r) {
  Json json = {{"time", byteString(r.time)},
               {"program", byteString(r.program)},
               {"version", byteString(r.toolVersion)},
               {"port", byteString(r.port)},
               {"device", byteString(r.device)},
               {"attempt", r.attempt},
               {"result", r.resultCode},
               {"text", byteString(r.resultText)},
               {"phase", byteString(r.phase)},
               {"bytes_programmed", r.bytesProgrammed},
               // Milliseconds are all a run's duration can tell.
               {"seconds", std::round(r.seconds * 1000) / 1000},
               {"line_pacing", byteString(r.pacing)},
               {"early_bytes", r.earlyBytes}};
  // -1 is written as null; on reading, number() rejects the null and value_or(-1) restores -1.
  json["longest_answer_ms"] = r.longestAnswerMs >= 0 ? Json(r.longestAnswerMs) : Json(nullptr);
  // Flags that are usually false are written only when true; flag() reads their absence as false,
  // so the round trip holds.
  if (r.resumedInLoader) json["resumed_in_loader"] = true;
  json["answer_delay_ms"] = r.answerDelayMs >= 0 ? Json(r.answerDelayMs) : Json(nullptr);
  if (!r.lateAnswers.empty()) json["late_answers"] = byteString(r.lateAnswers);
  if (r.abandoned) json["abandoned"] = true;
  // This matches recordOfRun's early return. A reader finds the failure members missing and gives
  // them their defaults.
  if (r.resultCode == 0) return json;
  json["modem_reply"] = byteString(r.modemReply);
  // An unset optional becomes null, and number() reads a null as nothing, so the field stays unset
  // after reading back.
  auto optional = [](const std::optional<int>& value) {
    return value ? Json(*value) : Json(nullptr);
  };
  json["last_block"] = optional(r.lastBlock);
  json["packets_sent"] = optional(r.packetsSent);
  json["status"] = optional(r.status);
  json["erase_began"] = r.eraseBegan;
  json["device_failed"] = r.deviceFailed;
  json["out_of_step"] = r.outOfStep;
  json["mixed_answer"] = r.mixedAnswer;
  json["late_answer"] = r.lateAnswer;
  json["write_failed"] = r.writeFailed;
  // The diagnosis member is an array even when empty, so its type does not depend on the facts.
  Json diagnosis = Json::array();
  for (const std::string& fact : r.diagnosis) diagnosis.push_back(byteString(fact));
  json["diagnosis"] = std::move(diagnosis);
  json["advice"] = byteString(r.advice);
  json["last_bytes"] = byteString(r.lastBytes);
  return json;
}

std::string toJsonLine(const RunRecord& record) { return jsonLine(toJson(record)); }

std::optional<RunRecord> parseRunRecord(std::string_view line) {
  const auto json = parseJsonLine(line);
  // A line holding valid JSON that is not an object, such as an array or a number, is not a
  // record.
  if (!json || !json->is_object()) return std::nullopt;
  const Json& members = *json;
  const auto code = number(members, "result");
  // A numeric result and a time member mark a line as a run record. Every other member may be
  // missing.
  if (!code || !members.contains("time")) return std::nullopt;
  RunRecord r;
  r.time = text(members, "time");
  r.program = text(members, "program");
  r.toolVersion = text(members, "version");
  r.port = text(members, "port");
  r.device = text(members, "device");
  // A missing attempt reads as 1, the struct's default, and a missing byte count reads as 0.
  r.attempt = static_cast<int>(number(members, "attempt").value_or(1));
  r.resultCode = static_cast<std::int32_t>(*code);
  r.resultText = text(members, "text");
  r.phase = text(members, "phase");
  r.bytesProgrammed = static_cast<std::uint32_t>(number(members, "bytes_programmed").value_or(0));
  // Read as a double directly rather than through number(), which would truncate the fraction. An
  // integer such as 3 is accepted too.
  if (const auto seconds = members.find("seconds");
      seconds != members.end() && seconds->is_number())
    r.seconds = seconds->get<double>();
  r.pacing = text(members, "line_pacing");
  r.earlyBytes = static_cast<int>(number(members, "early_bytes").value_or(0));
  r.longestAnswerMs = static_cast<int>(number(members, "longest_answer_ms").value_or(-1));
  r.resumedInLoader = flag(members, "resumed_in_loader");
  r.answerDelayMs = static_cast<int>(number(members, "answer_delay_ms").value_or(-1));
  r.lateAnswers = text(members, "late_answers");
  r.abandoned = flag(members, "abandoned");
  r.modemReply = text(members, "modem_reply");
  if (const auto v = number(members, "last_block")) r.lastBlock = static_cast<int>(*v);
  if (const auto v = number(members, "packets_sent")) r.packetsSent = static_cast<int>(*v);
  if (const auto v = number(members, "status")) r.status = static_cast<int>(*v);
  r.eraseBegan = flag(members, "erase_began");
  r.deviceFailed = flag(members, "device_failed");
  r.outOfStep = flag(members, "out_of_step");
  r.mixedAnswer = flag(members, "mixed_answer");
  r.lateAnswer = flag(members, "late_answer");
  r.writeFailed = flag(members, "write_failed");
  // Entries that are not strings are skipped one by one; the rest of the array is still kept.
  if (const auto facts = members.find("diagnosis"); facts != members.end() && facts->is_array())
    for (const Json& fact : *facts)
      if (fact.is_string()) r.diagnosis.push_back(bytesOf(fact.get<std::string>()));
  r.advice = text(members, "advice");
  r.lastBytes = text(members, "last_bytes");
  return r;
}

}  // namespace r7k::records
