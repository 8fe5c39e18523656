#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "records/run_record.h"

namespace r7k::records {

// The record of every run: one JSON line per run appended to runs.jsonl in a folder (the state
// folder). The file is bounded: once a line would take it past `rotateAtBytes` it becomes
// runs.jsonl.1 (replacing the one before) and a fresh file begins. Appending and rotating are safe
// from several threads and programs at once: they hold runs.jsonl.lock, a lock that programs
// share. A log that cannot be written never fails a run: append says so and nothing else happens.
class RunLog {
 public:
  static constexpr std::uint64_t kRotateAtBytes = 1024 * 1024;
  static constexpr const char* kFileName = "runs.jsonl";

  explicit RunLog(std::string folder, std::uint64_t rotateAtBytes = kRotateAtBytes);
  // The log in platform::stateFolder().
  static RunLog inStateFolder();

  // Appends the record as one line, making the folder when it is missing. False with `error` set
  // when it could not; never throws.
  bool append(const RunRecord& record, std::string& error);

  // The last `count` records, oldest first, from the file and the one it was rotated to; lines
  // that are not run records are skipped.
  std::vector<RunRecord> last(std::size_t count) const;

  std::string path() const;

 private:
  std::string lockPath() const;

  std::string folder_;
  std::uint64_t rotateAt_;
  std::mutex mutex_;
};

}  // namespace r7k::records
