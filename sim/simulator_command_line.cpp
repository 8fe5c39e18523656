/*
 * Turns the simulator's command line into a SimulatorCommandLine without printing or exiting. A
 * single table, kOptions, pairs each option name with a rule that parses its value into
 * SimulatorSettings. parseSimulatorCommandLine registers every entry with CLI11 and lets CLI11
 * split the arguments. It then replays every occurrence through its rule in command-line order, so
 * a later option overrides an earlier one that sets the same field. Usage mistakes travel as
 * UsageError and end as exit status 2; unreadable or invalid files surface as std::exception and
 * end as status 1.
 */
#include "sim/simulator_command_line.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include "options/option_errors.h"

namespace r7k::sim {

// Returned to the caller only by name: the parser reports ShowHelp and never prints this itself.
// kOptions lists the same options in the same order; --help and --version are the only ones
// registered outside it.
const char* const kSimulatorHelp = R"(Usage: r7k-modem-sim [OPTION]...
Simulates R7K radio modems on pseudo-terminals: the running firmware answers the flash-mode request
"MJDUHFV" at 9600 bit/s, then the loader takes ENQ, 'H', the erase frames, the end of erasure, 'C'
and the data packets, checks every frame and stores every programmed byte. At the end of each run (the
tool closes the port) a report is printed: phases with times and line speeds, frames, protocol
violations, bytes programmed and whether they equal the expected payload.

Where the tool finds it:
  --com N[-M]           publish the slave as COMN in the ports folder (a symlink, removed on exit,
                        also on Ctrl-C or SIGTERM); repeat or give a range for several modems, each
                        with the same behaviour. Without --com one modem runs and its slave path is
                        printed. Ports folder: $R7K_PORTS_DIR, else $XDG_RUNTIME_DIR/r7kflash/ports,
                        else /tmp/r7kflash-<uid>/ports.
  --runs N              runs to serve per modem, then end (default 1); 0 = until Ctrl-C. Every run
                        starts in the firmware, as after a power cycle, unless --keep-loader.
  --keep-loader         the modem stays powered between runs: after a run that reached the loader
                        the next run starts in the loader, not synced, at the loader's speed
  --timeout SEC         end after SEC seconds even if runs are still missing (default: never)

Speeds and timing:
  --fast                no wire delays (bytes are not paced at 10 bits per byte); the modem-side
                        times below still apply
  --firmware-baud N     speed the firmware listens and answers at (default 9600)
  --loader-baud N       speed of the loader (default 38400; 115200 or 9600 for other jobs);
                        0 = follow whatever speed the tool sets. Bytes the tool sends at another
                        speed than the modem listens at are dropped as garbled and reported; bytes
                        the modem sends while the tool's line is at another speed reach it as noise.
  --start-in-loader     the modem already runs its loader (for jobs that skip identification)
  --erase-ms MS         modem-side erase time per block, before its ACK (default 0)
  --program-ms MS       modem-side programming time per packet, before its ACK (default 0)
  --short-gap MS        quiet time that marks 'P' + 4 bytes + sum as a short packet (default 20)
  --frame-timeout MS    a frame left incomplete this long is dropped as a violation (default 500)

The reply to "MJDUHFV":
  --reply TEXT          reply text; escapes \r \n \t \\ \xHH (default "H3069 OK HR7KUHF+ CRYPTUHF\r\n")
  --reply-variant NAME  a known reply: uhf (default), vhf, uhf-nocrypt, vhf-nocrypt, nms,
                        no-model, both-bands, flash-ok, flash-ok-crypt; aliases wrong-band (= vhf,
                        the wrong band for the UHF image) and no-crypto (= uhf-nocrypt)
  --reply-delay MS      wait after the request before replying (default 0)
  --reply-pieces L,L..  send the reply in pieces of these lengths (the rest is the last piece)
  --reply-gaps MS,MS..  gap before each further piece; the last value repeats

Faults (block, packet and ENQ numbers count from 0):
  --fault-runs N        the faults below (all but --ignore-requests) hit only the first N runs;
                        later runs are healthy (default 0: every run)
  --silent              the modem never sends a byte
  --no-reply            the firmware ignores the request (no reply, no loader)
  --ignore-requests N   the firmware ignores the first N requests, counted over all runs
                        (a modem switched on late; use with --runs)
  --ack-after-enq N     the loader answers only from the N-th ENQ on (default 1)
  --status-h ANSWER     answer to 'H' instead of ACK
  --status-erase K:ANSWER
                        answer to the erase frame of block K instead of ACK
  --status-erase-end ANSWER
                        answer to the end of erasure instead of ACK
  --status-c ANSWER     answer to 'C' instead of ACK
  --packet-fault K[:ANSWER]
                        answer to data packet K instead of ACK (default NAK, 0x15)
                        ANSWER is a byte (0x29, 41) or "silent" (no answer at all)
  --noise POINT[:COUNT] send COUNT noise bytes (default 8) at POINT, before the modem's answer
                        there; may be repeated
  --noise-seed N        seed of the noise bytes (default 1)
  --stray POINT:MS[:BYTE]
                        send one extra byte (default ACK, 0x06) MS ms after the modem's answer at
                        POINT (after POINT itself when there is none); the loader goes on
                        meanwhile; may be repeated
  --answer-delay POINT:MS
                        send the modem's answer at POINT MS ms late; the loader goes on meanwhile
                        and its later answers follow in order; may be repeated
  --enq-late MS         answer every ENQ before 'H' MS ms after it arrived, each on its own
                        schedule
  --sync-noise COUNT[:BYTE]
                        send COUNT bytes (default 0xFF) right after the sync's ACK
  --latency-timer MS    the tool receives the modem's bytes only at ticks MS ms apart, counted
                        from the start of the run (a USB adapter's latency timer)
  --hangup POINT        close the master (cable pulled) at POINT; the run ends there
                        POINT: connect, request, enq:K, erase-select, erase:K, erase-end,
                        program-select, packet:K

Check of the programmed image:
  --expect FILE         the raw payload the tool should program
  --expect-container FILE
                        a firmware container whose payload the tool should program
  --no-expect           no comparison
                        (default: the payload of the container built into this program)

Output:
  --report FILE         write the reports as JSON: {"modems": [{"slave", "com", "runs": [...]}]}
  --quiet               print only the slave paths or COM entries, no reports
  --strict              exit with 3 unless every run programmed the expected image with no
                        protocol violation
  --help                show this text
  --version             show the program's version

Exit status: 0 done, 1 failure (pty, ports folder, files), 2 bad usage, 3 see --strict.
)";

namespace {

// Marks a mistake in the arguments themselves. It does not derive from std::exception, so the two
// catch clauses at the end of parseSimulatorCommandLine keep it (exit status 2) apart from file
// and container errors (exit status 1).
struct UsageError {
  std::string text;
};

// Base 0 lets std::stol take decimal, 0x-prefixed hex and 0-prefixed octal, so "0x29" gives 41 and
// "010" gives 8. The whole text must be consumed: "09" stops after the octal "0" (used 1 of 2) and
// is refused, as is "12ms". Negative values and values above 100,000,000 are refused, and any stol
// exception, as for empty text, lands in the same UsageError. The upper bound also keeps the later
// casts to int and uint32 lossless.
int parseInt(const std::string& text, const std::string& option) {
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used, 0);
    if (used == text.size() && value >= 0 && value <= 100'000'000) return static_cast<int>(value);
  } catch (...) {
  }
  throw UsageError{option + ": not a number: " + text};
}

// Splits on commas and parses each piece with parseInt. An empty piece, as in "10,,20", is refused
// as not a number, while a single trailing comma, as in "10,20,", yields no extra piece and
// passes. Empty text gives no pieces and is refused as an empty list.
std::vector<int> parseList(const std::string& text, const std::string& option) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(parseInt(item, option));
  if (values.empty()) throw UsageError{option + ": empty list"};
  return values;
}

// Accepts the same spellings as parseInt, so "6", "0x06" and "06" are the same byte; anything over
// 255 is refused.
std::uint8_t parseByte(const std::string& text, const std::string& option) {
  const int value = parseInt(text, option);
  if (value > 255) throw UsageError{option + ": a byte is 0 to 255: " + text};
  return static_cast<std::uint8_t>(value);
}

// "silent" yields an answer flagged as no answer, with a zero byte; any other text must parse as a
// byte.
LoaderAnswer parseAnswer(const std::string& text, const std::string& option) {
  if (text == "silent") return {true, 0};
  return {false, parseByte(text, option)};
}

// Same as parseFaultPoint, but a refusal becomes a UsageError that names the option.
FaultPoint parsePoint(const std::string& text, const std::string& option) {
  const auto point = parseFaultPoint(text);
  if (!point) throw UsageError{option + ": not a point: " + text};
  return *point;
}

// "POINT:A" or, with `most` 2, "POINT:A:B". The point may hold a colon of its own (packet:3); the
// split is never in doubt, since a point takes an index exactly when its name asks for one.
struct PointAndValues {
  FaultPoint point;
  std::vector<std::string> values;
};

// Cuts at the last colon, then at the one before it, up to `most` cuts, and takes the first cut
// whose left part is a valid point. Everything to the right is split at each colon into values, so
// values holds exactly one string per cut made, between one and `most`, and values[0] always
// exists. Trace "packet:3:40:21" with most 2: the first cut leaves "packet:3:40", which is not a
// point; the second leaves "packet:3", which is, giving values "40" and "21".
PointAndValues parsePointAndValues(const std::string& text, std::size_t most,
                                   const std::string& option, const char* form) {
  std::size_t cut = text.size();
  for (std::size_t fields = 1; fields <= most; ++fields) {
    cut = text.rfind(':', cut - 1);
    // A colon at position 0 leaves no point name to try, and no colon at all leaves nothing to
    // cut, so the search ends in the UsageError quoting `form`.
    if (cut == std::string::npos || cut == 0) break;
    const auto point = parseFaultPoint(text.substr(0, cut));
    if (!point) continue;
    PointAndValues parsed{*point, {}};
    for (std::size_t from = cut + 1;;) {
      const auto colon = text.find(':', from);
      parsed.values.push_back(text.substr(from, colon - from));
      // A trailing colon still pushes an empty value, which the caller's parseInt then refuses.
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    return parsed;
  }
  throw UsageError{option + ": not " + form + ": " + text};
}

// Reads the whole file as raw bytes, and an empty file yields an empty vector. A file that cannot
// be opened throws std::runtime_error, which the caller reports with exit status 1 rather than as
// bad usage.
std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Settings = SimulatorSettings;
using Apply = void (*)(Settings&, const std::string& value, const std::string& option);

// takesValue chooses between a CLI11 option that takes one value per occurrence and a flag; flags
// are handed an empty value string. apply writes the parsed value into the settings and may throw
// UsageError or a std::exception.
struct OptionRule {
  const char* name;
  bool takesValue;
  Apply apply;
};

// Every option but --help and --version, in the order of the help text.
const OptionRule kOptions[] = {
    {"--com", true,
     [](Settings& s, const std::string& v, const std::string& option) {
       // "3-5" is cut at the dash into 3 and 5 and appends COM3, COM4 and COM5. "7" has no dash,
       // so substr(0, npos) is the whole text and first equals last. A leading dash leaves an
       // empty first part, which is refused as not a number. One occurrence adds at most 64
       // entries; repeated occurrences append, and duplicates are kept.
       const auto dash = v.find('-');
       const int first = parseInt(v.substr(0, dash), option);
       const int last = dash == std::string::npos ? first : parseInt(v.substr(dash + 1), option);
       if (first < 1 || last < first || last - first > 63)
         throw UsageError{"--com: bad range " + v};
       for (int n = first; n <= last; ++n) s.comNumbers.push_back(n);
     }},
    {"--runs", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.runs = parseInt(v, o);
     }},
    {"--keep-loader", false,
     [](Settings& s, const std::string&, const std::string&) {
       s.options.keepLoaderBetweenRuns = true;
     }},
    {"--timeout", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.timeoutSec = parseInt(v, o);
     }},
    {"--fast", false,
     [](Settings& s, const std::string&, const std::string&) { s.options.fast = true; }},
    {"--firmware-baud", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // parseInt caps values at 100,000,000, so the cast to uint32 loses nothing.
       s.options.firmwareBaud = static_cast<std::uint32_t>(parseInt(v, o));
     }},
    {"--loader-baud", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.loaderBaud = static_cast<std::uint32_t>(parseInt(v, o));
     }},
    {"--start-in-loader", false,
     [](Settings& s, const std::string&, const std::string&) { s.options.startInLoader = true; }},
    {"--erase-ms", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.eraseMsPerBlock = parseInt(v, o);
     }},
    {"--program-ms", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.programMsPerPacket = parseInt(v, o);
     }},
    {"--short-gap", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.shortPacketGapMs = parseInt(v, o);
     }},
    {"--frame-timeout", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.frameTimeoutMs = parseInt(v, o);
     }},
    {"--reply", true,
     [](Settings& s, const std::string& v, const std::string&) { s.options.reply = unescape(v); }},
    {"--reply-variant", true,
     [](Settings& s, const std::string& v, const std::string&) {
       // Writes the variant's text into the same field as --reply, so whichever of the two comes
       // later on the command line wins.
       const auto variant = replyVariantByName(v);
       if (!variant) throw UsageError{"--reply-variant: unknown variant " + v};
       s.options.reply = replyText(*variant);
     }},
    {"--reply-delay", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.replyDelayMs = parseInt(v, o);
     }},
    {"--reply-pieces", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // Cleared first, so a repeated --reply-pieces replaces the list instead of extending it.
       s.options.replyPieces.clear();
       for (const int n : parseList(v, o))
         s.options.replyPieces.push_back(static_cast<std::size_t>(n));
     }},
    {"--reply-gaps", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // Plain assignment, so a repeated --reply-gaps also replaces the earlier list.
       s.options.replyGapsMs = parseList(v, o);
     }},
    {"--fault-runs", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.faultRuns = parseInt(v, o);
     }},
    {"--silent", false,
     [](Settings& s, const std::string&, const std::string&) { s.options.silent = true; }},
    {"--no-reply", false,
     [](Settings& s, const std::string&, const std::string&) {
       s.options.noReplyToRequest = true;
     }},
    {"--ignore-requests", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.requestsIgnored = parseInt(v, o);
     }},
    {"--ack-after-enq", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.ackAfterEnq = parseInt(v, o);
     }},
    {"--status-h", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.answerToEraseSelect = parseAnswer(v, o);
     }},
    {"--status-erase", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // Splits at the first colon: "2:0x29" sets block 2 with answer 0x29, and "2:silent" leaves
       // block 2 unanswered. Only one block can carry a fault, so a repeated option replaces both
       // fields.
       const auto colon = v.find(':');
       if (colon == std::string::npos) throw UsageError{"--status-erase needs K:ANSWER"};
       s.options.faultBlock = parseInt(v.substr(0, colon), o);
       s.options.answerToFaultBlock = parseAnswer(v.substr(colon + 1), o);
     }},
    {"--status-erase-end", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.answerToEraseEnd = parseAnswer(v, o);
     }},
    {"--status-c", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.answerToProgramSelect = parseAnswer(v, o);
     }},
    {"--packet-fault", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // Without a colon, substr(0, npos) takes the whole text as the packet number and the answer
       // keeps its default. So "5" faults packet 5 with the default answer, and "5:0x29" faults it
       // with 0x29.
       const auto colon = v.find(':');
       s.options.faultPacket = parseInt(v.substr(0, colon), o);
       if (colon != std::string::npos)
         s.options.answerToFaultPacket = parseAnswer(v.substr(colon + 1), o);
     }},
    {"--noise", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // The count is the last ":N" only when the point itself is complete without it.
       NoiseBurst burst;
       // "request:4" gives point request with 4 bytes. "packet:3" is not split, since "packet"
       // alone is not a point, so the whole text becomes the point and the count keeps its
       // default. "packet:3:16" gives packet 3 with 16 bytes.
       const auto colon = v.rfind(':');
       if (colon != std::string::npos && parseFaultPoint(v.substr(0, colon))) {
         burst.at = *parseFaultPoint(v.substr(0, colon));
         burst.count = parseInt(v.substr(colon + 1), o);
       } else {
         burst.at = parsePoint(v, o);
       }
       // Appended, so every --noise adds another burst.
       s.options.noise.push_back(burst);
     }},
    {"--noise-seed", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.noiseSeed = static_cast<std::uint32_t>(parseInt(v, o));
     }},
    {"--stray", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // values[0] is the delay in ms, and an optional values[1] is the byte; without it the stray
       // keeps its default byte.
       const auto parsed = parsePointAndValues(v, 2, o, "POINT:MS[:BYTE]");
       StrayByte stray{parsed.point, parseInt(parsed.values[0], o)};
       if (parsed.values.size() > 1) stray.byte = parseByte(parsed.values[1], o);
       s.options.strays.push_back(stray);
     }},
    {"--answer-delay", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // With most 1, "packet:3:200" delays packet 3's answer by 200 ms. A second value, as in
       // "enq:0:5:6", leaves no valid point at the single cut and is refused.
       const auto parsed = parsePointAndValues(v, 1, o, "POINT:MS");
       s.options.answerDelays.push_back({parsed.point, parseInt(parsed.values[0], o)});
     }},
    {"--enq-late", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.enqLateMs = parseInt(v, o);
     }},
    {"--sync-noise", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // "16:0xAA" sends 16 bytes of 0xAA; "16" leaves the byte at its default.
       const auto colon = v.find(':');
       s.options.syncNoiseCount = parseInt(v.substr(0, colon), o);
       if (colon != std::string::npos) s.options.syncNoiseByte = parseByte(v.substr(colon + 1), o);
     }},
    {"--latency-timer", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       s.options.latencyTimerMs = parseInt(v, o);
     }},
    {"--hangup", true,
     [](Settings& s, const std::string& v, const std::string& o) {
       // Only one hang-up point is held; a repeated --hangup replaces it.
       s.options.hangUpAt = parsePoint(v, o);
     }},
    {"--expect", true,
     [](Settings& s, const std::string& v, const std::string&) {
       // Clearing expectDefault records that the image to check was chosen on the command line.
       s.options.expectedPayload = readFile(v);
       s.expectDefault = false;
     }},
    {"--expect-container", true,
     [](Settings& s, const std::string& v, const std::string&) {
       // A container that fails to prepare counts as a file error and is reported with exit status
       // 1, like an unreadable file.
       s.options.expectedPayload = payloadOfContainer(readFile(v));
       if (!s.options.expectedPayload)
         throw std::runtime_error(v + " is not a valid firmware container");
       s.expectDefault = false;
     }},
    {"--no-expect", false,
     [](Settings& s, const std::string&, const std::string&) {
       // Clears both the explicit payload and the embedded-payload flag. A later --expect or
       // --expect-container sets a payload again but leaves the flag cleared.
       s.options.expectedPayload.reset();
       s.options.expectEmbeddedPayload = false;
       s.expectDefault = false;
     }},
    {"--report", true,
     [](Settings& s, const std::string& v, const std::string&) { s.reportFile = v; }},
    {"--quiet", false, [](Settings& s, const std::string&, const std::string&) { s.quiet = true; }},
    {"--strict", false,
     [](Settings& s, const std::string&, const std::string&) { s.strict = true; }},
};

}  // namespace

// Outcomes are checked in this order: CLI11 parse errors, --help, --version, unknown words, then
// each rule in turn. The first failure ends the call with action Fail and default settings.
SimulatorCommandLine parseSimulatorCommandLine(const std::vector<std::string>& arguments) {
  // CLI11 finds the options and their values; each rule reads its value, one occurrence at a time
  // in the order given (a later --reply replaces an earlier --reply-variant).
  CLI::App app;
  // With its own help flag removed, CLI11 raises no help exception; -h and --help are added
  // further down as a plain flag.
  app.set_help_flag();  // the help text is kSimulatorHelp
  // Unknown words are kept in remaining() instead of raising a parse error, so --help and
  // --version still win over them.
  app.allow_extras();   // an unknown word is named below
  std::map<const CLI::Option*, const OptionRule*> rules;
  for (const OptionRule& rule : kOptions) {
    // take_all keeps one result per occurrence instead of only the last, so results()[k] is the
    // value of the k-th occurrence. disable_flag_override turns a value given to a flag, as in
    // --fast=1, into an ArgumentMismatch.
    CLI::Option* option = rule.takesValue ? app.add_option(rule.name)->expected(1)->take_all()
                                          : app.add_flag(rule.name)->disable_flag_override();
    // Keyed by the Option pointer CLI11 returns, which is what parse_order() yields later.
    rules[option] = &rule;
  }
  // Registered outside kOptions, so the replay loop finds no rule for them; they are only counted.
  const CLI::Option* help = app.add_flag("-h,--help")->disable_flag_override();
  const CLI::Option* version = app.add_flag("--version")->disable_flag_override();

  SimulatorCommandLine result;
  try {
    try {
      // CLI11's vector overload of parse consumes the arguments from the back, so they are handed
      // over reversed to be read in their given order.
      app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend()));
    } catch (const CLI::ArgumentMismatch& e) {
      // If the message names a registered option, the text is rewritten by the option's kind: a
      // flag (at most 0 values) "takes no value", as for --fast=1, and any other option "needs a
      // value". Otherwise CLI11's own message is kept.
      const CLI::Option* option = options::optionNamedIn(app, e.what());
      if (option == nullptr) throw UsageError{e.what()};
      throw UsageError{option->get_expected_max() == 0
                           ? "option " + option->get_name() + " takes no value"
                           : option->get_name() + " needs a value"};
    } catch (const CLI::ParseError& e) {
      throw UsageError{e.what()};
    }
    // --help is checked before --version, before unknown words and before any value is parsed, so
    // "--runs x --help" shows help. Only CLI11's own parse errors come earlier.
    if (help->count() > 0) {
      result.action = SimulatorAction::ShowHelp;
      return result;
    }
    if (version->count() > 0) {
      result.action = SimulatorAction::ShowVersion;
      return result;
    }
    // Only the first unknown word is reported.
    if (const auto extra = app.remaining(); !extra.empty())
      throw UsageError{"unknown option " + extra.front()};
    // parse_order() lists an option once per occurrence, in command-line order, and this count
    // picks each occurrence's matching value. For "--reply-variant vhf --reply X --reply-variant
    // nms" the indices run variant 0, reply 0, variant 1, so the reply ends as the nms text.
    std::map<const CLI::Option*, std::size_t> taken;  // occurrences of each option read so far
    for (const CLI::Option* option : app.parse_order()) {
      const auto rule = rules.find(option);
      // --help and --version have no rule and are skipped here.
      if (rule == rules.end()) continue;
      const std::size_t index = taken[option]++;
      // Flags get an empty string; the size check keeps an index beyond the stored results from
      // being read.
      const std::string value = rule->second->takesValue && index < option->results().size()
                                    ? option->results()[index]
                                    : std::string();
      rule->second->apply(result.settings, value, option->get_name());
    }
  } catch (const UsageError& e) {
    // Replaces the whole result, so settings applied before the failure are dropped; status 2
    // marks bad usage.
    result = {SimulatorAction::Fail, {}, e.text, 2};
  } catch (const std::exception& e) {
    // File and container errors, and any other standard exception thrown by a rule, give status 1.
    result = {SimulatorAction::Fail, {}, e.what(), 1};
  }
  return result;
}

}  // namespace r7k::sim
