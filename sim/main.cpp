// r7k-modem-sim: one or more simulated R7K modems on pseudo-terminals, for trying the tool without
// hardware, for the integration tests and the benchmarks.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/port_names.h"
#include "sim/modem_simulator.h"

namespace {

using r7k::sim::FaultPoint;
using r7k::sim::LoaderAnswer;
using r7k::sim::ModemSimulator;
using r7k::sim::SimulatorOptions;
using r7k::sim::SimulatorReport;

const char* const kHelp = R"(Usage: r7k-modem-sim [OPTION]...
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
                        starts in the firmware, as after a power cycle.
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

Exit status: 0 done, 1 failure (pty, ports folder, files), 2 bad usage, 3 see --strict.
)";

struct UsageError {
  std::string text;
};

int parseInt(const std::string& text, const std::string& option) {
  try {
    std::size_t used = 0;
    const long value = std::stol(text, &used, 0);
    if (used == text.size() && value >= 0 && value <= 100'000'000) return static_cast<int>(value);
  } catch (...) {
  }
  throw UsageError{option + ": not a number: " + text};
}

std::vector<int> parseList(const std::string& text, const std::string& option) {
  std::vector<int> values;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) values.push_back(parseInt(item, option));
  if (values.empty()) throw UsageError{option + ": empty list"};
  return values;
}

LoaderAnswer parseAnswer(const std::string& text, const std::string& option) {
  if (text == "silent") return {true, 0};
  const int value = parseInt(text, option);
  if (value > 255) throw UsageError{option + ": a byte is 0 to 255: " + text};
  return {false, static_cast<std::uint8_t>(value)};
}

FaultPoint parsePoint(const std::string& text, const std::string& option) {
  const auto point = r7k::sim::parseFaultPoint(text);
  if (!point) throw UsageError{option + ": not a point: " + text};
  return *point;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Settings {
  SimulatorOptions options;
  std::vector<int> comNumbers;
  std::string reportFile;
  bool quiet = false;
  bool strict = false;
  bool expectDefault = true;
  int timeoutSec = 0;
};

Settings parse(int argc, char** argv) {
  Settings s;
  auto& o = s.options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError{arg + " needs a value"};
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      std::exit(0);
    } else if (arg == "--com") {
      const std::string v = value();
      const auto dash = v.find('-');
      const int first = parseInt(v.substr(0, dash), arg);
      const int last = dash == std::string::npos ? first : parseInt(v.substr(dash + 1), arg);
      if (first < 1 || last < first || last - first > 63) throw UsageError{"--com: bad range " + v};
      for (int n = first; n <= last; ++n) s.comNumbers.push_back(n);
    } else if (arg == "--runs") {
      o.runs = parseInt(value(), arg);
    } else if (arg == "--timeout") {
      s.timeoutSec = parseInt(value(), arg);
    } else if (arg == "--fast") {
      o.fast = true;
    } else if (arg == "--firmware-baud") {
      o.firmwareBaud = static_cast<std::uint32_t>(parseInt(value(), arg));
    } else if (arg == "--loader-baud") {
      o.loaderBaud = static_cast<std::uint32_t>(parseInt(value(), arg));
    } else if (arg == "--start-in-loader") {
      o.startInLoader = true;
    } else if (arg == "--erase-ms") {
      o.eraseMsPerBlock = parseInt(value(), arg);
    } else if (arg == "--program-ms") {
      o.programMsPerPacket = parseInt(value(), arg);
    } else if (arg == "--short-gap") {
      o.shortPacketGapMs = parseInt(value(), arg);
    } else if (arg == "--frame-timeout") {
      o.frameTimeoutMs = parseInt(value(), arg);
    } else if (arg == "--reply") {
      o.reply = r7k::sim::unescape(value());
    } else if (arg == "--reply-variant") {
      const std::string name = value();
      const auto variant = r7k::sim::replyVariantByName(name);
      if (!variant) throw UsageError{"--reply-variant: unknown variant " + name};
      o.reply = r7k::sim::replyText(*variant);
    } else if (arg == "--reply-delay") {
      o.replyDelayMs = parseInt(value(), arg);
    } else if (arg == "--reply-pieces") {
      o.replyPieces.clear();
      for (const int n : parseList(value(), arg))
        o.replyPieces.push_back(static_cast<std::size_t>(n));
    } else if (arg == "--reply-gaps") {
      o.replyGapsMs = parseList(value(), arg);
    } else if (arg == "--silent") {
      o.silent = true;
    } else if (arg == "--no-reply") {
      o.noReplyToRequest = true;
    } else if (arg == "--ignore-requests") {
      o.requestsIgnored = parseInt(value(), arg);
    } else if (arg == "--ack-after-enq") {
      o.ackAfterEnq = parseInt(value(), arg);
    } else if (arg == "--status-h") {
      o.answerToEraseSelect = parseAnswer(value(), arg);
    } else if (arg == "--status-erase") {
      const std::string v = value();
      const auto colon = v.find(':');
      if (colon == std::string::npos) throw UsageError{"--status-erase needs K:ANSWER"};
      o.faultBlock = parseInt(v.substr(0, colon), arg);
      o.answerToFaultBlock = parseAnswer(v.substr(colon + 1), arg);
    } else if (arg == "--status-erase-end") {
      o.answerToEraseEnd = parseAnswer(value(), arg);
    } else if (arg == "--status-c") {
      o.answerToProgramSelect = parseAnswer(value(), arg);
    } else if (arg == "--packet-fault") {
      const std::string v = value();
      const auto colon = v.find(':');
      o.faultPacket = parseInt(v.substr(0, colon), arg);
      if (colon != std::string::npos) o.answerToFaultPacket = parseAnswer(v.substr(colon + 1), arg);
    } else if (arg == "--noise") {
      const std::string v = value();
      // The count is the last ":N" only when the point itself is complete without it.
      r7k::sim::NoiseBurst burst;
      const auto colon = v.rfind(':');
      if (colon != std::string::npos && r7k::sim::parseFaultPoint(v.substr(0, colon))) {
        burst.at = *r7k::sim::parseFaultPoint(v.substr(0, colon));
        burst.count = parseInt(v.substr(colon + 1), arg);
      } else {
        burst.at = parsePoint(v, arg);
      }
      o.noise.push_back(burst);
    } else if (arg == "--noise-seed") {
      o.noiseSeed = static_cast<std::uint32_t>(parseInt(value(), arg));
    } else if (arg == "--hangup") {
      o.hangUpAt = parsePoint(value(), arg);
    } else if (arg == "--expect") {
      o.expectedPayload = readFile(value());
      s.expectDefault = false;
    } else if (arg == "--expect-container") {
      const std::string path = value();
      o.expectedPayload = r7k::sim::payloadOfContainer(readFile(path));
      if (!o.expectedPayload) throw std::runtime_error(path + " is not a valid firmware container");
      s.expectDefault = false;
    } else if (arg == "--no-expect") {
      o.expectedPayload.reset();
      o.expectEmbeddedPayload = false;
      s.expectDefault = false;
    } else if (arg == "--report") {
      s.reportFile = value();
    } else if (arg == "--quiet") {
      s.quiet = true;
    } else if (arg == "--strict") {
      s.strict = true;
    } else {
      throw UsageError{"unknown option " + arg};
    }
  }
  if (s.expectDefault)
    o.expectedPayload = r7k::sim::embeddedPayload();  // announced below if missing
  return s;
}

struct Modem {
  std::unique_ptr<ModemSimulator> sim;
  int com = 0;
  std::size_t printed = 0;  // runs already printed
};

std::string jsonReports(const std::vector<Modem>& modems) {
  std::string j = "{\"modems\": [";
  for (std::size_t m = 0; m < modems.size(); ++m) {
    j += std::string(m ? "," : "") + "\n{\"slave\": \"" + modems[m].sim->slavePath() +
         "\", \"com\": " + std::to_string(modems[m].com) + ", \"runs\": [\n";
    auto runs = modems[m].sim->finishedRuns();
    const auto current = modems[m].sim->report();
    if (!current.ended && current.run > 0) runs.push_back(current);  // interrupted mid-run
    for (std::size_t r = 0; r < runs.size(); ++r) j += (r ? "," : "") + r7k::sim::toJson(runs[r]);
    j += "]}";
  }
  return j + "\n]}\n";
}

bool runIsClean(const SimulatorReport& r) {
  return r.violations.empty() && (!r.expectedKnown || r.imageMatches);
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  try {
    settings = parse(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "r7k-modem-sim: " << e.text << "\nTry 'r7k-modem-sim --help'.\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "r7k-modem-sim: " << e.what() << "\n";
    return 1;
  }

  // Signals are taken by sigtimedwait below; the simulator threads inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::vector<Modem> modems;
  try {
    if (settings.comNumbers.empty()) settings.comNumbers.push_back(0);
    for (const int com : settings.comNumbers) {
      Modem modem{std::make_unique<ModemSimulator>(settings.options), com, 0};
      if (com > 0) modem.sim->publishAsCom(com);
      modems.push_back(std::move(modem));
    }
  } catch (const std::exception& e) {
    std::cerr << "r7k-modem-sim: " << e.what() << "\n";
    return 1;
  }
  for (auto& m : modems) {
    if (m.com > 0)
      std::cout << "COM" << m.com << " -> " << m.sim->slavePath() << " (" << m.sim->publishedEntry()
                << ")\n";
    else
      std::cout << m.sim->slavePath() << "\n";
    m.sim->start();
  }
  if (!settings.quiet && !settings.options.expectedPayload)
    std::cout << "(no expected payload: the programmed bytes are not compared)\n";
  std::cout.flush();

  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(settings.timeoutSec);
  bool interrupted = false;
  for (;;) {
    for (auto& m : modems) {
      const auto runs = m.sim->finishedRuns();
      for (; m.printed < runs.size(); ++m.printed)
        if (!settings.quiet) std::cout << r7k::sim::toText(runs[m.printed]) << std::flush;
    }
    bool allDone = true;
    for (auto& m : modems) allDone &= m.sim->done();
    if (allDone) break;
    if (settings.timeoutSec > 0 && std::chrono::steady_clock::now() >= deadline) {
      std::cerr << "r7k-modem-sim: timeout\n";
      interrupted = true;
      break;
    }
    const timespec tick{0, 100'000'000};
    const int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig > 0) {
      interrupted = true;
      break;
    }
  }
  for (auto& m : modems) m.sim->stop();
  bool clean = true;
  for (auto& m : modems) {
    const auto runs = m.sim->finishedRuns();
    for (; m.printed < runs.size(); ++m.printed)
      if (!settings.quiet) std::cout << r7k::sim::toText(runs[m.printed]);
    for (const auto& r : runs) clean &= runIsClean(r);
    if (runs.empty()) clean = false;
  }
  std::cout.flush();
  if (!settings.reportFile.empty()) {
    std::ofstream out(settings.reportFile);
    out << jsonReports(modems);
    if (!out) {
      std::cerr << "r7k-modem-sim: cannot write " << settings.reportFile << "\n";
      return 1;
    }
  }
  (void)interrupted;
  modems.clear();  // removes the published entries
  return settings.strict && !clean ? 3 : 0;
}
