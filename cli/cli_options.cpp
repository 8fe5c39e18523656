/*
 * Turns the words of a command line into CliOptions, or into one message for the user. CLI11 first
 * recognises the options, counts their values and refuses options that exclude each other. Then
 * every occurrence is read in the order given, checking ports, simulated-modem counts, the trace
 * file, retries and history, and the first bad value ends parsing with its message. Flags are read
 * afterwards by how often they occur, and a call that would neither run, list nor show anything is
 * refused. usageText builds the help text, and parsePortArgument reads a single port on its own.
 */
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>

#include "cli/exit_status.h"
#include "cli/simulated_modems.h"
#include "options/option_errors.h"

namespace r7k::cli {
namespace {

// Empty text is not a number here, so an empty value never passes. The lambda takes unsigned char
// so that bytes above 127 reach isdigit as non-negative values.
bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The number in a run of digits, or nothing when it has more digits than any port number needs.
std::optional<int> smallNumber(const std::string& digits) {
  // Leading zeros are skipped before counting digits, so "0003" reads as 3. Text made only of
  // zeros gives 0, which each caller refuses through its own range.
  const auto firstNonZero = digits.find_first_not_of('0');
  if (firstNonZero == std::string::npos) return 0;
  // More than six significant digits gives nothing instead of reaching stoi. For example "1234567"
  // gives nothing, while "123456" gives 123456, which the callers' range checks then refuse.
  if (digits.size() - firstNonZero > 6) return std::nullopt;
  return std::stoi(digits.substr(firstNonZero));
}

// COM numbers compare by value, so "COM3" and "3" are the same port. A COM argument carries an
// empty device path, so it never matches a path, and two paths match only as identical text.
bool samePort(const PortArgument& a, const PortArgument& b) {
  if (a.comNumber && b.comNumber) return *a.comNumber == *b.comNumber;
  return !a.devicePath.empty() && a.devicePath == b.devicePath;
}

// Holds no options, only the message.
ParsedArguments failure(std::string message) { return {std::nullopt, std::move(message)}; }

}  // namespace

// A leading "COM" is matched in any case ("com12" leaves "12"), and the rest must be all digits.
// Bare "COM" leaves no digits and falls through to the path check and the error.
std::optional<PortArgument> parsePortArgument(const std::string& text, std::string& error) {
  std::string digits = text;
  if (text.size() >= 3 && std::equal(text.begin(), text.begin() + 3, "COM",
                                     [](char a, char b) { return std::toupper(a) == b; }))
    digits = text.substr(3);
  if (allDigits(digits)) {
    const std::optional<int> number = smallNumber(digits);
    // Comparing the optional with 0 is true only when it holds zero, so "COM000" gets its own
    // message. Nothing (too many digits) goes on to the range check.
    if (number == 0) {
      error = "COM0 is not a port: COM numbers run from 1 to " + std::to_string(kHighestComNumber);
      return std::nullopt;
    }
    // Too many digits and numbers above kHighestComNumber share one message, which quotes the
    // digits as typed, e.g. "COM0300".
    if (!number || *number > kHighestComNumber) {
      error = "COM" + digits + " is out of range: COM numbers run from 1 to " +
              std::to_string(kHighestComNumber);
      return std::nullopt;
    }
    // Keeps the text as typed for later messages, such as the duplicate-port one.
    return PortArgument{text, number, {}};
  }
  // Any text containing a slash is taken as a device path unchanged; whether the device exists is
  // not checked here.
  if (text.find('/') != std::string::npos) return PortArgument{text, std::nullopt, text};
  error = "'" + text + "' is not a port: give a COM number (COM3 or 3) or a device path " +
          "(/dev/ttyUSB0)";
  return std::nullopt;
}

namespace {

// What a value that is missing means to the user, by option.
std::string missingValue(const CLI::Option* option) {
  // Reached when no option could be named from CLI11's message.
  if (option == nullptr) return "an option needs a value";
  const std::string name = option->get_name();
  if (name == "--port") return "--port needs a value: a COM number or a device path";
  if (name == "--trace") return "--trace needs a file name";
  if (name == "--retries")
    return "--retries takes a number from 0 to " + std::to_string(kMostRetries);
  // A flag that was given a value lands here, since it expects none.
  if (option->get_expected_max() == 0) return "option " + name + " takes no value";
  return name + " needs a value";
}

}  // namespace

ParsedArguments parseArguments(std::span<const std::string> arguments) {
  // CLI11 finds the options and their values and applies the rules between options; what a value
  // means (a port, a count) is read below, one occurrence at a time in the order given.
  CLI::App app;
  // Removes CLI11's own help flag so that -h,--help can be added below as a plain flag.
  app.set_help_flag();  // --help is one of ours: the text is usageText
  app.allow_extras();   // words it does not know are named below, in the program's own words
  // take_all keeps every occurrence's value in results(), so a repeated --port keeps all its
  // values for the reading loop below.
  CLI::Option* port = app.add_option("-p,--port")->expected(1)->take_all();
  // The count is optional: a bare --simulate means one modem.
  CLI::Option* simulate = app.add_option("--simulate")->expected(0, 1)->take_all();
  CLI::Option* simulateFast = app.add_option("--simulate-fast")->expected(0, 1)->take_all();
  CLI::Option* trace = app.add_option("--trace")->expected(1)->take_all();
  CLI::Option* retries = app.add_option("--retries")->expected(1)->take_all();
  CLI::Option* history = app.add_option("--history")->expected(0, 1)->take_all();
  // A flag given "=value" is refused instead of setting the flag from the value.
  auto flag = [&app](const char* names) { return app.add_flag(names)->disable_flag_override(); };
  CLI::Option* json = flag("--json");
  CLI::Option* yes = flag("-y,--yes");
  CLI::Option* no = flag("-n,--no");
  CLI::Option* fastReplies = flag("--fast-replies");
  CLI::Option* listPorts = flag("--list-ports");
  CLI::Option* help = flag("-h,--help");
  CLI::Option* version = flag("--version");
  // Giving both answers is a parse error raised by CLI11.
  yes->excludes(no);
  // A listing is not a run: with --port it lists the ports given, and refuses what only a run uses.
  for (CLI::Option* runOption :
       {simulate, simulateFast, trace, retries, history, yes, no, fastReplies})
    listPorts->excludes(runOption);

  std::vector<std::string> words(arguments.rbegin(),
                                 arguments.rend());  // CLI11 takes them reversed
  try {
    app.parse(words);
  } catch (const CLI::ArgumentMismatch& e) {
    return failure(missingValue(options::optionNamedIn(app, e.what())));
  } catch (const CLI::ParseError& e) {
    return failure(e.what());
  }
  // Only the first word left over is reported. A leading '-' marks an unknown option, named
  // without any "=value": "--speed=9600" gives "unknown option --speed".
  if (const auto extra = app.remaining(); !extra.empty()) {
    const std::string& word = extra.front();
    if (word.rfind("-", 0) == 0) return failure("unknown option " + word.substr(0, word.find('=')));
    return failure("unexpected argument '" + word + "' (ports are given with --port)");
  }

  CliOptions options;
  // parse_order lists an option once per occurrence, so this count is the index of that
  // occurrence's value in results(). The value is empty when there is no result at that index.
  // Flags pass through the loop without matching any branch.
  std::map<const CLI::Option*, std::size_t> taken;  // occurrences of each option read so far
  for (const CLI::Option* option : app.parse_order()) {
    const std::string name = option->get_name();
    const std::size_t index = taken[option]++;
    const std::string value =
        index < option->results().size() ? option->results()[index] : std::string();
    if (option == port) {
      // A value starting with '-' is another option swallowed as the value, so "--port --json"
      // reports a missing port.
      if (value.empty() || value.rfind("-", 0) == 0) return failure(missingValue(port));
      std::string error;
      auto parsedPort = parsePortArgument(value, error);
      if (!parsedPort) return failure(error);
      // Each new port is checked against all earlier ones, and the message shows both spellings:
      // "--port COM3 --port 3" gives "port 3 is given more than once (as COM3)".
      for (const PortArgument& earlier : options.ports)
        if (samePort(earlier, *parsedPort))
          return failure("port " + parsedPort->text + " is given more than once (as " +
                         earlier.text + ")");
      options.ports.push_back(std::move(*parsedPort));
    } else if (option == simulate || option == simulateFast) {
      // Checked on each occurrence before its count is read; a non-null reason means simulated
      // modems cannot run on this system.
      if (const char* reason = simulatedModemsUnavailable())
        return failure(name + " is " + reason +
                       " (the simulated modems need Linux pseudo-terminals)");
      int count = 1;
      if (!value.empty()) {
        // "0", text that is not a number and counts above kMostSimulatedModems are refused with
        // the value quoted.
        const auto number = allDigits(value) ? smallNumber(value) : std::nullopt;
        if (!number || *number < 1 || *number > kMostSimulatedModems)
          return failure(name + " takes a number of modems from 1 to " +
                         std::to_string(kMostSimulatedModems) + ", not '" + value + "'");
        count = *number;
      }
      // Counts from --simulate and --simulate-fast add up, so "--simulate 2 --simulate-fast 1"
      // asks for 3. A single fast occurrence sets simulateFast for the whole call.
      options.simulatedModems += count;
      if (options.simulatedModems > kMostSimulatedModems)
        return failure("at most " + std::to_string(kMostSimulatedModems) +
                       " simulated modems in one call");
      if (option == simulateFast) options.simulateFast = true;
    } else if (option == trace) {
      if (value.empty() || value.rfind("-", 0) == 0) return failure(missingValue(trace));
      // A second --trace is refused. A repeated --retries is not refused, and its last value wins.
      if (!options.traceFile.empty()) return failure("--trace is given more than once");
      options.traceFile = value;
    } else if (option == retries) {
      // A missing value is empty and fails allDigits, so it gets the range message. Zero is
      // allowed and means no retries.
      const auto number = allDigits(value) ? smallNumber(value) : std::nullopt;
      if (!number || *number > kMostRetries)
        return failure(missingValue(retries) + ", not '" + value + "'");
      options.retries = *number;
    } else if (option == history) {
      // A bare --history takes the default. A given count must be at least 1 and has no upper
      // bound beyond smallNumber's six digits.
      options.historyRuns = kDefaultHistoryRuns;
      if (!value.empty()) {
        const auto number = allDigits(value) ? smallNumber(value) : std::nullopt;
        if (!number || *number < 1)
          return failure("--history takes a number of runs from 1 up, not '" + value + "'");
        options.historyRuns = *number;
      }
    }
  }
  // Flags are read by count once parsing is done, so repeating a flag changes nothing.
  options.json = json->count() > 0;
  options.fastReplies = fastReplies->count() > 0;
  options.listPorts = listPorts->count() > 0;
  options.showHelp = help->count() > 0;
  options.showVersion = version->count() > 0;
  // --yes is checked first, though CLI11 has already refused giving both; with neither flag the
  // questions are asked.
  options.answer = yes->count() > 0 ? Answer::Yes : no->count() > 0 ? Answer::No : Answer::Ask;
  // historyRuns stays 0 unless --history was given, so this refuses a call that asks for nothing.
  if (!options.showHelp && !options.showVersion && !options.listPorts && options.historyRuns == 0 &&
      options.ports.empty() && options.simulatedModems == 0)
    return failure("no port given: use --port, --simulate, --list-ports or --history");
  return {std::move(options), {}};
}

// The program name is repeated in each usage form; the options part follows in plain text.
std::string usageText(const std::string& program) {
  std::string text = "Usage: " + program + " [options] --port PORT [--port PORT ...]\n" +
                     "       " + program + " [options] --simulate [N]\n" + "       " + program +
                     " [options] --simulate-fast [N]\n" + "       " + program +
                     " --list-ports [--port PORT ...] [--json]\n" + "       " + program +
                     " --history [N]\n";
  text +=
      "\n"
      "Flashes the firmware image built into the program into R7K radio modems over serial\n"
      "ports, one run per port, all ports at once. Each run does what the flash dialog does:\n"
      "it identifies the modem, switches to 38400 bit/s, erases and programs.\n"
      "\n"
      "Options:\n"
      "  -p, --port PORT      a modem to flash: a COM number (COM3 or 3, 1 to 255) or a device\n"
      "                       path (/dev/ttyUSB0); repeat for several modems\n"
      "      --list-ports     show which device each COM number reaches, the USB adapter\n"
      "                       behind it, who has it open and whether you may open it, then\n"
      "                       exit; with --port, only the ports given\n"
      "  -y, --yes            answer Yes to the identification's questions\n"
      "  -n, --no             answer No to the identification's questions\n"
      "                       (without either, they are asked on the terminal; when stdin is\n"
      "                       not a terminal they are answered No)\n"
      "      --fast-replies   take a data packet's reply as complete with its byte, a\n"
      "                       command's once the line is quiet for a few character\n"
      "                       times, instead of the fixed polling\n"
      "                       (much faster; assumes a modem that answers every frame\n"
      "                       with one byte, see the documentation)\n"
      "      --trace FILE     write a timestamped hex log of every byte sent and received\n"
      "      --retries N      run a port again, up to N times, when its run failed before any\n"
      "                       block was erased (no reply, no sync, erasure refused)\n"
      "      --json           print one JSON result object per port on stdout (progress and\n"
      "                       results for people go to stderr); with --list-ports, the\n"
      "                       list as JSON, for scripts\n"
      "      --history [N]    show the last N (default 20) runs of the run log, then exit\n"
      "      --simulate [N]   also flash N (default 1) simulated modems on private\n"
      "                       pseudo-terminals, at the real wire speed\n"
      "      --simulate-fast [N]  the same, with the simulated wire running at full speed\n";
  // The reason is printed under the simulate options only where simulated modems are unavailable.
  if (const char* reason = simulatedModemsUnavailable())
    text += std::string("                       (") + reason + ")\n";
  text +=
      "  -h, --help           show this text\n"
      "      --version        show the program's version\n"
      "\n"
      "Progress goes to stdout: a live line per port on a terminal, plain lines otherwise.\n"
      "A failed run is followed by what it saw and a line of advice. Every run is appended\n"
      "to the run log, runs.jsonl in $XDG_STATE_HOME/r7kflash (~/.local/state/r7kflash).\n"
      "Questions and the serial port's notices go to stderr. Ctrl-C cancels the runs as\n"
      "closing the dialog does: a run still settling stops at once, a later one goes on to\n"
      "its end; Ctrl-C a second time abandons the runs at once.\n"
      "\n"
      "A port that another program has open, or whose lock file it holds, is not opened: its\n"
      "run ends with result 48 and the next line names the holder. A run whose device went\n"
      "away (an adapter unplugged) says so after its result.\n"
      "\n"
      "Exit status:\n";
  // Keeps each exit code beside its meaning, so the printed list follows the constants.
  const struct {
    int status;
    const char* meaning;
  } statuses[] = {
      {kExitSuccess, "every run succeeded"},
      {kExitRunFailed, "at least one run failed (its result code and text are shown)"},
      {kExitUsage, "usage error: bad or missing argument, unknown or duplicate port"},
      {kExitBadImage, "the embedded firmware image failed its check"},
      {kExitSetupFailed, "could not set up the ports folder, the trace file or a simulator"},
      {kExitInterrupted, "interrupted by Ctrl-C before every run had succeeded"},
  };
  for (const auto& entry : statuses) {
    // Each entry prints as its code left-aligned in four columns, then its meaning; snprintf cuts
    // off a line longer than the buffer.
    char line[128];
    std::snprintf(line, sizeof line, "  %-4d %s\n", entry.status, entry.meaning);
    text += line;
  }
  return text;
}

}  // namespace r7k::cli
