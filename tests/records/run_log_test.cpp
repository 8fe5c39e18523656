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
  EXPECT_TRUE(parseJsonObject(line));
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
  EXPECT_NE(line.find("\"seconds\": 12.250,"), std::string::npos) << line;
  const auto read = parseRunRecord(line);
  ASSERT_TRUE(read);
  EXPECT_DOUBLE_EQ(read->seconds, 12.25);
}

TEST(RunRecord, DamagedLinesAreNotRecords) {
  const std::string line = toJsonLine(failedRun(1));
  for (const std::string& bad : {line.substr(0, line.size() / 2), std::string("{}"),
                                 std::string("not json"), line + " trailing", std::string("")})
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
