/*
 * Tests TraceLog, which writes a header line and then one timestamped line per note or per run of
 * bytes, naming the port and, for bytes, the direction, the hex values and their printable text.
 */
#include "cli/trace_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "test_folders.h"

namespace r7k::cli {
namespace {

// Reads the file through a separate stream, which sees only what the log has already flushed.
std::vector<std::string> fileLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(TraceLog, TimestampedHexLinesWithTheirText) {
  testing_support::TempFolder folder;
  const auto path = folder.path() / "trace.log";
  std::string error;
  auto log = TraceLog::open(path.string(), error);
  ASSERT_TRUE(log) << error;
  const std::uint8_t request[] = {'M', 'J', 'D', 'U', 'H', 'F', 'V'};
  const std::uint8_t erase[] = {0x58, 0x01, 0x00, 0xA7};
  log->note("COM1", "open \\\\.\\COM1");
  log->bytes("COM1", TraceLog::Direction::Sent, request);
  log->bytes("COM12", TraceLog::Direction::Received, erase);

  // Lines are flushed as they are written: readable while the log is still open.
  const auto lines = fileLines(path);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("# r7kflash-cli trace, started ", 0), 0u);
  // Each stamp is leading spaces, whole seconds and exactly six decimal places.
  const std::regex stamp(R"(^ +\d+\.\d{6} )");
  for (std::size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
  EXPECT_NE(lines[1].find(" COM1 open \\\\.\\COM1"), std::string::npos);
  // Bytes show as upper-case hex pairs, then the same bytes between bars with a dot for each byte
  // that is not printable.
  EXPECT_NE(lines[2].find(" COM1 TX 4D 4A 44 55 48 46 56  |MJDUHFV|"), std::string::npos);
  EXPECT_NE(lines[3].find(" COM12 RX 58 01 00 A7  |X...|"), std::string::npos);
}

TEST(TraceLog, UnwritablePathIsRefusedWithTheReason) {
  std::string error;
  // Opening fails when the folder does not exist, and the error names the path followed by the
  // reason.
  EXPECT_FALSE(TraceLog::open("/nonexistent-r7k-folder/trace.log", error));
  EXPECT_NE(error.find("cannot write the trace file /nonexistent-r7k-folder/trace.log: "),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace r7k::cli
