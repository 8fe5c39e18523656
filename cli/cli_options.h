#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace r7k::cli {

// How the identification's Yes/No questions are answered.
enum class Answer {
  Ask,  // on the terminal; No when stdin is not a terminal
  Yes,  // --yes
  No,   // --no
};

// A port as the user named it: a COM number ("COM3", "com3", "3") or a device path.
struct PortArgument {
  std::string text;
  std::optional<int> comNumber;  // set for a COM number, 1 to 255
  std::string devicePath;        // set for a device path
};

inline constexpr int kHighestComNumber = 255;  // the run hands the link one byte of port number
inline constexpr int kMostSimulatedModems = 16;
inline constexpr int kMostRetries = 100;
inline constexpr int kDefaultHistoryRuns = 20;

struct CliOptions {
  std::vector<PortArgument> ports;
  int simulatedModems = 0;
  bool simulateFast = false;
  bool fastReplies = false;  // judge the loader's replies as soon as the line goes quiet
  bool listPorts = false;    // with ports given, lists only those
  bool showHelp = false;
  bool showVersion = false;
  Answer answer = Answer::Ask;
  std::string traceFile;
  int retries = 0;      // --retries: further tries of a port whose run failed before erasing
  bool json = false;    // --json: one result object per port (or the port list) as JSON on stdout
  int historyRuns = 0;  // --history [N]: show the last N runs of the run log, then exit
};

// Either the options or the message that says what is wrong with the arguments.
struct ParsedArguments {
  std::optional<CliOptions> options;
  std::string error;
};

// Parses the arguments after the program name. Checks only what the words themselves tell (ranges,
// missing values, repeats); whether a port reaches a device is checked when ports are resolved.
ParsedArguments parseArguments(std::span<const std::string> arguments);

// Parses one port word; nothing when it is neither a COM number nor a device path, with the
// reason in `error`.
std::optional<PortArgument> parsePortArgument(const std::string& text, std::string& error);

// The --help text.
std::string usageText(const std::string& program);

}  // namespace r7k::cli
