#include "records/run_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "platform/process_lock.h"
#include "platform/state_folder.h"

namespace r7k::records {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the run records of one file into `records`, keeping only the last `count`.
void readRecords(const fs::path& path, std::size_t count, std::deque<RunRecord>& records) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto record = parseRunRecord(line);
    if (!record) continue;
    records.push_back(std::move(*record));
    if (records.size() > count) records.pop_front();
  }
}

}  // namespace

RunLog::RunLog(std::string folder, std::uint64_t rotateAtBytes)
    : folder_(std::move(folder)), rotateAt_(rotateAtBytes) {}

RunLog RunLog::inStateFolder() { return RunLog(platform::stateFolder()); }

std::string RunLog::lockPath() const { return path() + ".lock"; }

std::string RunLog::path() const {
  return folder_.empty() ? std::string() : (fs::path(folder_) / kFileName).string();
}

bool RunLog::append(const RunRecord& record, std::string& error) {
  try {
    if (folder_.empty()) {
      error = "no folder for the run log (neither XDG_STATE_HOME nor HOME is set)";
      return false;
    }
    const std::string line = toJsonLine(record) + "\n";
    const fs::path file = path();
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::create_directories(folder_, ec);
    if (ec) {
      error = "cannot make " + folder_ + ": " + ec.message();
      return false;
    }
    // Rotating is a look at the size and a rename: two programs doing it at once would both
    // rename, the second one over the first one's old lines. The lock shared by all programs
    // makes look, rename and append one step. A lock not had in time (a holder stopped in a
    // debugger) still lets the line be appended, only not rotated.
    const platform::ProcessLock shared(lockPath());
    const auto size = fs::file_size(file, ec);
    if (shared.held() && !ec && size > 0 && size + line.size() > rotateAt_) {
      fs::rename(file, fs::path(file.string() + ".1"), ec);
      if (ec) {
        error = "cannot rotate " + file.string() + ": " + ec.message();
        return false;
      }
    }
    // Appending mode and one buffered write of the whole line: lines of programs that log at
    // the same time never interleave.
    std::unique_ptr<std::FILE, FileCloser> out(std::fopen(file.string().c_str(), "ab"));
    if (!out) {
      error = "cannot write " + file.string() + ": " + std::strerror(errno);
      return false;
    }
    std::setvbuf(out.get(), nullptr, _IOFBF, line.size() + 1);
    const bool written = std::fwrite(line.data(), 1, line.size(), out.get()) == line.size();
    const bool closed = std::fclose(out.release()) == 0;
    if (!written || !closed) {
      error = "cannot write " + file.string() + ": " + std::strerror(errno);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    error = std::string("cannot write the run log: ") + e.what();
    return false;
  }
}

std::vector<RunRecord> RunLog::last(std::size_t count) const {
  std::deque<RunRecord> records;
  if (folder_.empty() || count == 0) return {};
  // Under the lock, no rotation falls between the reading of the two files.
  std::error_code ec;
  const bool folderThere = fs::is_directory(folder_, ec);
  const std::optional<platform::ProcessLock> shared =
      folderThere ? std::optional<platform::ProcessLock>(std::in_place, lockPath()) : std::nullopt;
  readRecords(path() + ".1", count, records);
  readRecords(path(), count, records);
  return {records.begin(), records.end()};
}

}  // namespace r7k::records
