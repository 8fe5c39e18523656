/*
 * Formats a run's progress for people: grouped numbers, rates, durations, the live one-line
 * display, a plain timestamped line report and the two closing result lines. All figures come from
 * RunProgress. PlainProgressWriter remembers only the tenth and the init step it last showed, so
 * repeated events print nothing twice, and a Started event begins the counts again.
 */
#include "cli/progress_text.h"

#include <cmath>
#include <cstdio>

#include "cli/run_stages.h"

namespace r7k::cli {
namespace {

std::string formatted(const char* format, double value) {
  // The formats used here are short, and snprintf truncates rather than overrunning the 64 bytes.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string stepText(const RunProgress& progress) {
  return "init " + std::to_string(progress.step()) + "/" + std::to_string(kInitSteps);
}

std::string bytesText(const RunProgress& progress) {
  return groupedNumber(progress.bytes()) + "/" + groupedNumber(progress.total()) + " bytes";
}

}  // namespace

std::string groupedNumber(std::uint64_t value) {
  std::string digits = std::to_string(value);
  // Commas go in from the right every three digits: 1234567 has 7 digits, so commas go in at 4 and
  // then at 1, giving 1,234,567. Stopping above 0 avoids a leading comma for 999.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return digits;
}

std::string rateText(double bytesPerSecond) {
  // Decimal kilobytes: 3600 bytes per second shows as 3.6 kB/s.
  return formatted("%.1f kB/s", bytesPerSecond / 1000.0);
}

std::string durationText(double seconds) {
  // The limit is 59.95 and not 60 because %.1f would round 59.96 to "60.0 s". Above it, whole
  // seconds are rounded, so 59.96 shows as 1:00 and 95 as 1:35.
  if (seconds < 59.95) return formatted("%.1f s", seconds);
  const long whole = std::lround(seconds);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%ld:%02ld", whole / 60, whole % 60);
  return buffer;
}

std::string liveLine(const std::string& label, const RunProgress& progress, Clock::time_point now) {
  std::string line = label + "  " + stepText(progress) + "  " + bytesText(progress) + "  " +
                     formatted("%5.1f%%", progress.percent());
  const auto rate = progress.bytesPerSecond();
  // Without a measured rate the column still holds a placeholder, so the line keeps its shape.
  line += "  " + (rate ? rateText(*rate) : std::string("-- kB/s"));
  // In order of preference, the tail shows the total time once done, then the time left when it is
  // known, and otherwise the phase, judged by whether the download has begun.
  if (progress.done()) {
    line += "  done in " + durationText(progress.elapsedSeconds(now));
  } else if (const auto left = progress.secondsLeft()) {
    line += "  " + durationText(*left) + " left";
  } else if (!progress.downloading()) {
    line += "  identifying";
  } else {
    line += "  erasing";
  }
  return line;
}

std::vector<std::string> PlainProgressWriter::linesFor(const RunEvent& event,
                                                       const RunProgress& progress) {
  switch (event.kind) {
    case RunEventKind::Started:
      // A new try clears both counters, so its stages and tenths are reported again.
      tenthsShown_ = 0;
      stepShown_ = 0;
      return {stamped(event, progress,
                      event.value > 1 ? "try " + std::to_string(event.value) + " started"
                                      : std::string("run started"))};
    case RunEventKind::InitStep:
      // The run may report a step twice; its stage is shown once.
      if (progress.step() == stepShown_) return {};
      stepShown_ = progress.step();
      return {stamped(event, progress, stageName(progress.step()))};
    case RunEventKind::DownloadBegins:
      return {stamped(event, progress, "identification passed, download begins")};
    case RunEventKind::AttemptFailed:
      // AttemptFailed and Done produce no lines from this writer.
      return {};
    case RunEventKind::Bytes: {
      // A zero total would divide by zero, so nothing is printed until the total is known.
      if (progress.total() == 0) return {};
      // Whole tenths acknowledged, widened to 64 bits before multiplying: 170,000 of 339,772 bytes
      // gives 5, shown as 50%.
      const int tenths = static_cast<int>(std::uint64_t{progress.bytes()} * 10 / progress.total());
      // A tenth already shown prints nothing. Several tenths passed at once print one line, at the
      // highest.
      if (tenths <= tenthsShown_) return {};
      tenthsShown_ = tenths;
      std::string line =
          stamped(event, progress, bytesText(progress) + " (" + std::to_string(tenths * 10) + "%)");
      if (const auto rate = progress.bytesPerSecond()) line += ", " + rateText(*rate);
      // The 100% line leaves out the time left.
      if (const auto left = progress.secondsLeft(); left && tenths < 10)
        line += ", " + durationText(*left) + " left";
      return {line};
    }
    case RunEventKind::Done:
      return {};
  }
  return {};
}

std::string PlainProgressWriter::stamped(const RunEvent& event, const RunProgress& progress,
                                         const std::string& text) const {
  // Time is measured to the event's own timestamp, not to when the line is printed.
  return label_ + ": " + formatted("[%.2f s] ", progress.elapsedSeconds(event.at)) + text;
}

std::vector<std::string> resultLines(const std::string& label, std::int32_t code,
                                     const std::string& text, const RunProgress& progress,
                                     Clock::time_point now, double wireRate) {
  // A text of several lines (CR LF between them) keeps its lines, indented under the first.
  std::string shown;
  // Each CR LF pair becomes a newline plus four spaces, and the index skips the LF. A lone CR or
  // LF is copied as it is.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text.compare(at, 2, "\r\n") == 0) {
      shown += "\n    ";
      ++at;
    } else {
      shown += text[at];
    }
  }
  std::string figures = label + ": " + groupedNumber(progress.bytes()) + " bytes in " +
                        durationText(progress.elapsedSeconds(now));
  if (const auto rate = progress.bytesPerSecond()) {
    figures += ", " + rateText(*rate) + " while programming";
    // A positive wire rate gives the share: 3.0 kB/s against a 3.6 kB/s wire shows 83%.
    // kFullSpeedWire (-1) gets its note instead, and the default 0 adds nothing.
    if (wireRate > 0)
      figures += formatted(" (%.0f%%", 100.0 * *rate / wireRate) + " of the wire's " +
                 rateText(wireRate) + ")";
    else if (wireRate == kFullSpeedWire)
      figures += " (a simulated wire at full speed: the pace of the program and the simulator)";
  }
  // Two lines: the result with the dialog text, then the figures.
  return {label + ": result " + std::to_string(code) + ": " + shown, figures};
}

}  // namespace r7k::cli
