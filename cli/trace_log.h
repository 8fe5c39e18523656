#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "cli/run_events.h"

namespace r7k::cli {

// The --trace file: one line per event on a port, stamped with the seconds since the log began.
//   "    1.604213 COM1 TX 4D 4A 44 55 48 46 56  |MJDUHFV|"
// Lines are written whole and flushed at once, so the log stays useful after a crash.
class TraceLog {
 public:
  // Nothing when the file cannot be made; `error` says why.
  static std::optional<TraceLog> open(const std::string& path, std::string& error);

  enum class Direction { Sent, Received };
  void bytes(const std::string& port, Direction direction, std::span<const std::uint8_t> data);
  void note(const std::string& port, const std::string& text);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  explicit TraceLog(std::FILE* file);
  void writeLine(const std::string& port, const std::string& rest);

  std::unique_ptr<std::FILE, FileCloser> file_;
  std::unique_ptr<std::mutex> mutex_;  // held in a box so the log can be moved before it is shared
  Clock::time_point start_;
};

}  // namespace r7k::cli
