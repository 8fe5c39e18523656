#include "records/run_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "platform/state_folder.h"
#include "records/json_line.h"
#include "tests/cli/test_folders.h"

namespace r7k::records {
namespace {

namespace fs = std::filesystem;
using cli::testing_support::TempFolder;

RunRecord failedRun(int attempt) {
  RunRecord record;
  record.time = "2026-12-12T19:05:03Z";
  record.program = "r7kflash-cli";
  record.toolVersion = "4.0.15.2";
  record.port = "/dev/ttyUSB0";
  record.device = "/dev/ttyUSB0";
  record.attempt = attempt;
  record.resultCode = 3;
  record.resultText = "ERROR: No response from the modem!!!\r\nCheck the selected port";
  record.phase = "selecting erasure";
  record.seconds = 2.5;
  // A reply with quotes, a backslash, line ends, a control byte and bytes beyond ASCII.
  record.modemReply = std::string("H3069 \"OK\"\\ \r\n\x01\xFF\x80", 18);
  record.packetsSent = 7;
  record.status = 0x80;
  record.diagnosis = {"the erasure selection 'H' got no answer", "nothing was erased"};
  record.advice = "run again";
  record.lastBytes = "TX 48";
  record.pacing = "paced";
  record.earlyBytes = 2;
  record.longestAnswerMs = 17;
  record.outOfStep = true;
  record.lateAnswer = true;
  return record;
}

TEST(RunRecord, ReadsBackWhatWasWrittenWhateverTheBytes) {
  const RunRecord written = failedRun(2);
  const std::string line = toJsonLine(written);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_TRUE(parseJsonLine(line));
  const auto read = parseRunRecord(line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->port, written.port);
  EXPECT_EQ(read->attempt, 2);
  EXPECT_EQ(read->resultCode, 3);
  EXPECT_EQ(read->resultText, written.resultText);
  EXPECT_EQ(read->modemReply, written.modemReply);
  EXPECT_EQ(read->packetsSent, 7);
  EXPECT_EQ(read->status, 0x80);
  EXPECT_FALSE(read->lastBlock);
  EXPECT_EQ(read->diagnosis, written.diagnosis);
  EXPECT_DOUBLE_EQ(read->seconds, 2.5);
  EXPECT_EQ(read->pacing, "paced");
  EXPECT_EQ(read->earlyBytes, 2);
  EXPECT_EQ(read->longestAnswerMs, 17);
  EXPECT_TRUE(read->outOfStep);
  EXPECT_TRUE(read->lateAnswer);
  EXPECT_FALSE(read->mixedAnswer);
  EXPECT_FALSE(read->writeFailed);
  EXPECT_FALSE(read->resumedInLoader);
}

// A locale whose decimal mark is a comma: the system's, else one made from the locale sources
// into a folder of the test's own (LOCPATH points the C library there).
const char* commaLocale(const fs::path& folder) {
  if (const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return german;
#ifdef _WIN32
  (void)folder;
  return std::setlocale(LC_NUMERIC, "German_Germany.1252");
#else
  const std::string made = (folder / "de_DE.UTF-8").string();
  const std::string command = "localedef -i de_DE -f UTF-8 '" + made + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) > 1) return nullptr;  // 1: made, with warnings
  ::setenv("LOCPATH", folder.string().c_str(), 1);
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  ::unsetenv("LOCPATH");
  return german;
#endif
}

TEST(RunRecord, NumbersKeepTheirDecimalPointInAnyLocale) {
  // The Qt program runs in the user's locale, where the decimal mark may be a comma.
  TempFolder temp;
  const char* german = commaLocale(temp.path());
  if (german == nullptr) GTEST_SKIP() << "no locale with a decimal comma here to prove it with";
  char shown[16];
  std::snprintf(shown, sizeof shown, "%.2f", 12.25);
  EXPECT_STREQ(shown, "12,25") << "the locale in force does not write a decimal comma";
  RunRecord record = failedRun(1);
  record.seconds = 12.25;
  const std::string line = toJsonLine(record);
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_NE(line.find("\"seconds\":12.25,"), std::string::npos) << line;
  const auto read = parseRunRecord(line);
  ASSERT_TRUE(read);
  EXPECT_DOUBLE_EQ(read->seconds, 12.25);
}

// Every byte value in every text of a record: the line is valid JSON (the strict parser checks
// its UTF-8 too) and each text reads back byte for byte.
TEST(RunRecord, EveryByteValueMakesValidJsonAndReadsBack) {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  RunRecord written = failedRun(1);
  for (std::string* text :
       {&written.time, &written.program, &written.port, &written.device, &written.resultText,
        &written.phase, &written.pacing, &written.modemReply, &written.advice, &written.lastBytes})
    *text = allBytes;
  written.diagnosis = {allBytes, allBytes.substr(128)};
  const std::string line = toJsonLine(written);
  for (const char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_TRUE(Json::accept(line)) << line;
  const auto read = parseRunRecord(line);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->time, allBytes);
  EXPECT_EQ(read->port, allBytes);
  EXPECT_EQ(read->resultText, allBytes);
  EXPECT_EQ(read->modemReply, allBytes);
  EXPECT_EQ(read->lastBytes, allBytes);
  EXPECT_EQ(read->diagnosis, written.diagnosis);
}

// A line as the run log was written before it was made with a JSON library (spaces after the
// separators, upper-case \u00XX escapes, three decimals): it still reads back.
TEST(RunRecord, EarlierLinesStillRead) {
  const std::string line =
      R"({"time": "2026-12-12T19:05:03Z", "program": "r7kflash-cli", "version": "4.0.15.2", )"
      R"("port": "/dev/ttyUSB0", "device": "/dev/ttyUSB0", "attempt": 2, "result": 3, )"
      R"("text": "ERROR: No response from the modem!!!\r\nCheck the selected port", )"
      R"("phase": "selecting erasure", "bytes_programmed": 0, "seconds": 2.500, )"
      R"("line_pacing": "paced", "early_bytes": 2, "longest_answer_ms": null, )"
      R"("modem_reply": "H3069 \"OK\"\\ \r\n\u0001\u00FF\u0080\u0000", "last_block": null, )"
      R"("packets_sent": 7, "status": 128, "erase_began": false, "device_failed": false, )"
      R"("out_of_step": true, "mixed_answer": false, "late_answer": false, "write_failed": false, )"
      R"("diagnosis": ["the erasure selection 'H' got no answer", "nothing was erased"], )"
      R"("advice": "run again", "last_bytes": "TX 48"})";
  const auto read = parseRunRecord(line);
  ASSERT_TRUE(read);
  const RunRecord expected = failedRun(2);
  EXPECT_EQ(read->modemReply, expected.modemReply);
  EXPECT_EQ(read->resultText, expected.resultText);
  EXPECT_EQ(read->diagnosis, expected.diagnosis);
  EXPECT_EQ(read->status, 0x80);
  EXPECT_EQ(read->longestAnswerMs, -1);
  EXPECT_DOUBLE_EQ(read->seconds, 2.5);
  EXPECT_TRUE(read->outOfStep);
  EXPECT_FALSE(read->lastBlock);
}

TEST(RunRecord, DamagedLinesAreNotRecords) {
  const std::string line = toJsonLine(failedRun(1));
  for (const std::string& bad :
       {line.substr(0, line.size() / 2), std::string("{}"), std::string("not json"),
        line + " trailing", std::string(""), std::string("[1, 2]"),
        std::string(R"({"time": 1, "result": "3"})")})
    EXPECT_FALSE(parseRunRecord(bad)) << bad;
}

TEST(RunLog, AppendsOneLinePerRunAndReadsTheLastBack) {
  TempFolder temp;
  RunLog log((temp.path() / "new" / "r7kflash").string());
  std::string error;
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(log.append(failedRun(i), error)) << error;
  const auto last = log.last(2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].attempt, 2);
  EXPECT_EQ(last[1].attempt, 3);
  EXPECT_EQ(log.last(10).size(), 3u);
}

TEST(RunLog, RotatesAtItsSizeAndStaysBounded) {
  TempFolder temp;
  const std::size_t lineSize = toJsonLine(failedRun(1)).size() + 1;
  RunLog log(temp.path().string(), 3 * lineSize);  // three lines per file
  std::string error;
  for (int i = 1; i <= 8; ++i) ASSERT_TRUE(log.append(failedRun(i), error)) << error;
  const fs::path current = temp.path() / RunLog::kFileName;
  const fs::path previous = temp.path() / (std::string(RunLog::kFileName) + ".1");
  EXPECT_EQ(fs::file_size(current), 2 * lineSize);   // runs 7 and 8
  EXPECT_EQ(fs::file_size(previous), 3 * lineSize);  // runs 4 to 6; 1 to 3 are gone
  EXPECT_FALSE(fs::exists(temp.path() / (std::string(RunLog::kFileName) + ".2")));
  const auto all = log.last(100);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all.front().attempt, 4);
  EXPECT_EQ(all.back().attempt, 8);
}

#ifndef _WIN32
// Four programs append three runs each to a log that holds eight lines a file, so every round
// rotates once while the programs race; 300 rounds give the race its chances. Every line of every
// round must be in the two files: a rotation taken twice renames the fresh file over the old
// lines, a rename that finds its file already gone fails the append.
TEST(RunLog, ProgramsAppendingAcrossARotationLoseNoLine) {
  constexpr int kPrograms = 4;
  constexpr int kRunsEach = 3;
  const std::size_t lineSize = toJsonLine(failedRun(1000)).size() + 1;
  TempFolder temp;
  for (int round = 0; round < 300; ++round) {
    const fs::path folder = temp.path() / std::to_string(round);
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int program = 0; program < kPrograms; ++program) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(start[1]);
        char go = 0;
        const bool started = ::read(start[0], &go, 1) == 0;  // all start when the pipe closes
        RunLog log(folder.string(), 8 * lineSize);
        int failures = started ? 0 : 1;
        for (int i = 0; i < kRunsEach; ++i) {
          std::string error;
          if (!log.append(failedRun(1000 + program * 10 + i), error)) ++failures;
        }
        ::_exit(failures);
      }
      children.push_back(child);
    }
    ::close(start[0]);
    ::close(start[1]);
    for (const pid_t child : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an append failed";
    }
    std::set<int> attempts;
    for (const auto& record : RunLog(folder.string()).last(100)) attempts.insert(record.attempt);
    ASSERT_EQ(attempts.size(), std::size_t{kPrograms * kRunsEach}) << "round " << round;
  }
}
#endif

TEST(RunLog, AFolderThatCannotBeMadeIsReportedNotThrown) {
  TempFolder temp;
  // A plain file where the folder should be: refused even for root.
  std::ofstream(temp.path() / "state") << "file";
  RunLog log((temp.path() / "state" / "r7kflash").string());
  std::string error;
  EXPECT_FALSE(log.append(failedRun(1), error));
  EXPECT_NE(error.find("cannot make"), std::string::npos) << error;
  EXPECT_TRUE(log.last(5).empty());

  RunLog nowhere("");
  EXPECT_FALSE(nowhere.append(failedRun(1), error));
  EXPECT_FALSE(error.empty());
}

TEST(StateFolder, AScopedFolderReplacesTheSystemsAndNests) {
  const std::string system = platform::stateFolder();
  EXPECT_EQ(system, platform::nativeStateFolder());
  {
    const platform::ScopedStateFolder outer("/tmp/outer");
    EXPECT_EQ(RunLog::inStateFolder().path(), "/tmp/outer/runs.jsonl");
    {
      const platform::ScopedStateFolder inner("/tmp/inner");
      EXPECT_EQ(platform::stateFolder(), "/tmp/inner");
    }
    EXPECT_EQ(platform::stateFolder(), "/tmp/outer");
  }
  EXPECT_EQ(platform::stateFolder(), system);
}

}  // namespace
}  // namespace r7k::records
