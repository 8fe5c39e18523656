/*
 * Writes the --trace file. open creates the file, writes a header line and returns the log. bytes
 * and note both end in writeLine, which stamps each line with the seconds since the log was
 * constructed and with the port label. A mutex serialises writeLine, so lines from several ports
 * never interleave.
 */
#include "cli/trace_log.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/local_time.h"

namespace r7k::cli {

std::optional<TraceLog> TraceLog::open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = "cannot write the trace file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  TraceLog log(file);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[64] = "";
  // If the local time cannot be had, the stamp stays empty and the header is still written.
  if (platform::localTime(now, local))
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(
      file, "# r7kflash-cli trace, started %s; seconds since then, port, TX sent / RX received\n",
      stamp);
  std::fflush(file);
  return log;
}

TraceLog::TraceLog(std::FILE* file)
    : file_(file), mutex_(std::make_unique<std::mutex>()), start_(Clock::now()) {}

void TraceLog::bytes(const std::string& port, Direction direction,
                     std::span<const std::uint8_t> data) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string hex;
  std::string text;
  hex.reserve(data.size() * 3);
  for (const std::uint8_t byte : data) {
    hex += ' ';
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0F];
    // Example: the bytes 41 and 0A give " 41 0A" and "A.", so the line reads "TX 41 0A  |A.|";
    // bytes outside the printable range show as a dot.
    text += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
  }
  writeLine(port, (direction == Direction::Sent ? "TX" : "RX") + hex + "  |" + text + "|");
}

void TraceLog::note(const std::string& port, const std::string& text) { writeLine(port, text); }

void TraceLog::writeLine(const std::string& port, const std::string& rest) {
  std::lock_guard lock(*mutex_);
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  std::fprintf(file_.get(), "%12.6f %s %s\n", seconds, port.c_str(), rest.c_str());
  std::fflush(file_.get());
}

}  // namespace r7k::cli
