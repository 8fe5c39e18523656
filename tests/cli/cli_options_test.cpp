/*
 * Checks how parseArguments turns word lists into CliOptions: port words, switches and counted
 * options, and which lists it refuses with which error text. Refusals run as a parameterised suite
 * that needs only a part of the message to appear in error. The last test checks that usageText
 * lists each form of the command on its own line.
 */
#include "cli/cli_options.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace r7k::cli {
namespace {

// Takes the words by value so a test can pass a brace list straight in.
ParsedArguments parse(std::vector<std::string> words) { return parseArguments(words); }

TEST(CliOptions, PortWordsAndSwitches) {
  // Four ports in four spellings: COM3, a bare 7, a device path given with '=', and lowercase
  // com12. --trace takes the word after it as its file.
  const auto parsed = parse({"--port", "COM3", "-p", "7", "--port=/dev/ttyUSB0", "--port", "com12",
                             "--yes", "--trace", "out.log"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const CliOptions& options = *parsed.options;
  ASSERT_EQ(options.ports.size(), 4u);
  EXPECT_EQ(options.ports[0].comNumber, 3);
  EXPECT_EQ(options.ports[1].comNumber, 7);
  // A device path carries no COM number, only its path.
  EXPECT_FALSE(options.ports[2].comNumber);
  EXPECT_EQ(options.ports[2].devicePath, "/dev/ttyUSB0");
  EXPECT_EQ(options.ports[3].comNumber, 12);
  EXPECT_EQ(options.answer, Answer::Yes);
  EXPECT_EQ(options.traceFile, "out.log");
  EXPECT_FALSE(options.fastReplies);

  const auto fast = parse({"--fast-replies", "--port", "1"});
  ASSERT_TRUE(fast.options) << fast.error;
  EXPECT_TRUE(fast.options->fastReplies);
}

TEST(CliOptions, SimulateTakesAnOptionalCountAndAddsUp) {
  auto parsed = parse({"--simulate"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->simulatedModems, 1);
  EXPECT_FALSE(parsed.options->simulateFast);

  // Counts add up: 3 from --simulate and 2 from --simulate-fast give 5. The fast form also sets
  // simulateFast, and simulating needs no port.
  parsed = parse({"--simulate", "3", "--no", "--simulate-fast=2"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->simulatedModems, 5);
  EXPECT_TRUE(parsed.options->simulateFast);
  EXPECT_EQ(parsed.options->answer, Answer::No);
  EXPECT_TRUE(parsed.options->ports.empty());

  // A following option is not taken as the count.
  parsed = parse({"--simulate", "--port", "2"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->simulatedModems, 1);
  EXPECT_EQ(parsed.options->ports.size(), 1u);
}

TEST(CliOptions, RetriesJsonAndHistory) {
  auto parsed = parse({"--port", "3", "--retries", "2", "--json"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->retries, 2);
  EXPECT_TRUE(parsed.options->json);
  // historyRuns stays 0 when --history is not given.
  EXPECT_EQ(parsed.options->historyRuns, 0);

  parsed = parse({"--history"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  // --history without a count takes the default; a count may follow as the next word or after '='.
  EXPECT_EQ(parsed.options->historyRuns, kDefaultHistoryRuns);
  parsed = parse({"--history", "5"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->historyRuns, 5);
  parsed = parse({"--history=7"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->historyRuns, 7);
}

TEST(CliOptions, ListHelpAndVersionNeedNoPort) {
  for (const char* word : {"--list-ports", "--help", "-h", "--version", "--history"}) {
    const auto parsed = parse({word});
    EXPECT_TRUE(parsed.options) << word << ": " << parsed.error;
  }
}

// One refused word list and a part of the error text the test expects for it.
struct BadArguments {
  std::vector<std::string> words;
  std::string message;  // a part of the error text
};

// Test names show the arguments.
void PrintTo(const BadArguments& bad, std::ostream* out) {
  *out << "[";
  // Prints, for example, [ --port COM0 ], and [ ] for an empty list.
  for (const std::string& word : bad.words) *out << " " << word;
  *out << " ]";
}

class CliOptionsRefuses : public testing::TestWithParam<BadArguments> {};

// Any refusal must leave options empty. The message only has to occur somewhere in error, so a
// case may check just a fragment of it.
TEST_P(CliOptionsRefuses, WithAClearMessage) {
  const auto parsed = parseArguments(GetParam().words);
  EXPECT_FALSE(parsed.options);
  EXPECT_NE(parsed.error.find(GetParam().message), std::string::npos) << parsed.error;
}

// The cases show the rules the parser keeps. COM numbers run from 1 to 255, and COM000 is reported
// as COM0. A twenty-digit number is out of range. An option word after --port is not taken as its
// value. COM3 and 3 name one port. --simulate counts add up to at most 16, so 9 and 9 fail.
// Switches take no '=' value. --list-ports excludes --simulate and --retries. --retries runs from
// 0 to 100, and --history from 1 up.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionsRefuses,
    testing::Values(
        BadArguments{{}, "no port given"}, BadArguments{{"--yes"}, "no port given"},
        BadArguments{{"--port"}, "--port needs a value"},
        BadArguments{{"--port", "--yes"}, "--port needs a value"},
        BadArguments{{"--port="}, "--port needs a value"},
        BadArguments{{"--port", "COM0"}, "COM0 is not a port: COM numbers run from 1 to 255"},
        BadArguments{{"--port", "0"}, "COM0 is not a port"},
        BadArguments{{"--port", "COM000"}, "COM0 is not a port"},
        BadArguments{{"--port", "COM256"}, "COM256 is out of range"},
        BadArguments{{"--port", "99999999999999999999"}, "out of range"},
        BadArguments{{"--port", "COMX"}, "'COMX' is not a port"},
        BadArguments{{"--port", "ttyUSB0"}, "'ttyUSB0' is not a port"},
        BadArguments{{"--port", "COM3", "--port", "3"}, "port 3 is given more than once (as COM3)"},
        BadArguments{{"-p", "/dev/ttyS1", "-p", "/dev/ttyS1"}, "given more than once"},
        BadArguments{{"--port", "1", "--yes", "--no"}, "--yes excludes --no"},
        BadArguments{{"--list-ports", "--simulate"}, "--simulate excludes --list-ports"},
        BadArguments{{"--list-ports", "--port", "1", "--retries", "2"}, "excludes --list-ports"},
        BadArguments{{"--port", "1", "--trace"}, "--trace needs a file name"},
        BadArguments{{"--port", "1", "--trace", "a", "--trace", "b"}, "--trace is given more"},
        BadArguments{{"--simulate", "0"}, "from 1 to 16, not '0'"},
        BadArguments{{"--simulate=x"}, "not 'x'"},
        BadArguments{{"--simulate", "9", "--simulate", "9"}, "at most 16 simulated modems"},
        BadArguments{{"--port", "1", "--fast"}, "unknown option --fast"},
        BadArguments{{"--yes=1", "--port", "1"}, "option --yes takes no value"},
        BadArguments{{"--fast-replies=1", "--port", "1"}, "option --fast-replies takes no value"},
        BadArguments{{"COM3"}, "unexpected argument 'COM3'"},
        BadArguments{{"--port", "1", "--retries"}, "--retries takes a number from 0 to 100"},
        BadArguments{{"--port", "1", "--retries", "101"}, "from 0 to 100, not '101'"},
        BadArguments{{"--port", "1", "--retries=-1"}, "not '-1'"},
        BadArguments{{"--history=0"}, "--history takes a number of runs from 1 up, not '0'"},
        BadArguments{{"--json=1", "--port", "1"}, "option --json takes no value"}));

// --list-ports keeps the ports given, in their order, and the --json switch.
TEST(CliOptions, ListPortsKeepsTheGivenPortsAndJson) {
  const auto parsed = parse({"--list-ports", "--port", "COM3", "--port", "/dev/ttyUSB0", "--json"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_TRUE(parsed.options->listPorts);
  EXPECT_TRUE(parsed.options->json);
  ASSERT_EQ(parsed.options->ports.size(), 2u);
  EXPECT_EQ(parsed.options->ports[0].comNumber, 3);
  EXPECT_EQ(parsed.options->ports[1].devicePath, "/dev/ttyUSB0");
}

// Each form must be followed by a line end, so a line that is cut short or runs on fails.
TEST(CliOptions, UsageLinesNameEveryWayToCallTheProgram) {
  const std::string usage = usageText("r7kflash-cli");
  for (const char* line :
       {"r7kflash-cli [options] --port PORT [--port PORT ...]",
        "r7kflash-cli [options] --simulate [N]", "r7kflash-cli [options] --simulate-fast [N]",
        "r7kflash-cli --list-ports [--port PORT ...] [--json]", "r7kflash-cli --history [N]"})
    EXPECT_NE(usage.find(std::string(line) + "\n"), std::string::npos) << line;
}

}  // namespace
}  // namespace r7k::cli
