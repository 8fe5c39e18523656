/*
 * Carries out one command-line call. runCommandLine answers help, version, port listing and
 * history itself, and otherwise hands over to FlashCommand. FlashCommand checks the embedded
 * image, resolves and links the ports, and starts one PortRun worker per port. The main thread
 * then supervises: it drains the shared RunEventQueue, feeds each RunProgress, prints plain lines
 * or redraws the live block, and watches the interrupt count. After every worker is joined, finish
 * prints the results, merges the simulated modems' verdicts, optionally writes JSON, and works out
 * the exit status.
 */
#include "cli/flash_command.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "cli/cli_options.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/port_listing.h"
#include "cli/port_map.h"
#include "cli/port_run.h"
#include "cli/progress_text.h"
#include "cli/run_events.h"
#include "cli/run_history.h"
#include "cli/run_progress.h"
#include "cli/run_report.h"
#include "cli/simulated_modems.h"
#include "cli/terminal_boxes.h"
#include "cli/trace_log.h"
#include "cli/tracing_serial_api.h"
#include "job/flash_container.h"
#include "job/flash_image.h"
#include "platform/interrupt_signal.h"
#include "platform/port_names.h"
#include "platform/resources.h"
#include "platform/serial_api.h"
#include "platform/terminal.h"
#include "platform/window_messages.h"
#include "records/run_log.h"
#include "records/wire_recorder.h"
#include "version/version.h"

namespace r7k::cli {
namespace {

constexpr auto kEventWait = std::chrono::milliseconds(100);  // also how soon Ctrl-C is seen
constexpr auto kLiveRedraw = std::chrono::milliseconds(200);
constexpr std::int32_t kNotValidFileCode = 51;
constexpr int kStandardInput = 0;  // the descriptor of stdin

void printError(const std::string& program, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
}

int usageError(const std::string& program, const std::string& message) {
  printError(program, message);
  std::fprintf(stderr, "Try '%s --help'.\n", program.c_str());
  return kExitUsage;
}

// Reached before any image check or port resolution, so listing works on its own and touches no
// device.
int listPorts(const CliOptions& options) {
  const std::string folder = platform::portsFolder();
  const auto ports = portsToList(options.ports);
  const std::string text = options.json ? portListJson(folder, ports) : portListText(folder, ports);
  std::fputs(text.c_str(), stdout);
  return kExitSuccess;
}

// The embedded image checked and split as the dialog does before a run.
std::optional<FlashImage> checkedImage(std::string& error) {
  // Only Ready yields the image. A missing container and each rejected status return nothing, with
  // the reason in `error`.
  auto container = loadEmbeddedContainer();
  FlashImage image;
  const ImageStatus status =
      container ? prepareImage(std::move(*container), image) : ImageStatus::Missing;
  switch (status) {
    case ImageStatus::Ready:
      return image;
    case ImageStatus::Missing:
      error = "the program has no embedded firmware image";
      break;
    case ImageStatus::WrongCrc:
      error = kWrongCrcText;
      break;
    case ImageStatus::NotValid:
      error = CMassFlash_3069().ResultText(kNotValidFileCode);
      break;
  }
  return std::nullopt;
}

// One call of the program that flashes: sets the ports up, runs every port at once on its own
// worker, shows their progress and results, and works out the exit status.
class FlashCommand {
 public:
  // With --json, stdout must carry only the JSON objects, so the console's out becomes stderr and
  // the live block is off. Otherwise live needs stdout to be a terminal, and
  // enableTerminalSequences is only tried once that test passes.
  FlashCommand(std::string program, CliOptions options)
      : program_(std::move(program)),
        options_(std::move(options)),
        console_(options_.json ? stderr : stdout, stderr,
                 !options_.json && platform::isTerminal(stdout) &&
                     platform::enableTerminalSequences(stdout)) {}

  int run();

 private:
  int setUp();
  void printHeadline();
  void superviseRuns();
  void takeEvents(const std::vector<RunEvent>& events);
  void reportAttempt(const PortRun& run, int attempt);
  void reportResult(std::size_t index, Clock::time_point now);
  void drawLive();
  void answerInterrupts();
  [[noreturn]] void abandonRuns();
  int finish();
  std::string ownerLabel(platform::WindowHandle owner) const;
  // The lines that end a run's report: its result and what else is known about its end.
  std::vector<std::string> endLines(std::size_t index, Clock::time_point now,
                                    bool hangUpTold) const;

  std::string program_;
  CliOptions options_;
  FlashImage image_;
  std::unique_ptr<PrivatePortsFolder> portsFolder_;
  std::optional<TraceLog> traceLog_;
  std::unique_ptr<TracingSerialApi> tracingApi_;
  std::unique_ptr<SimulatedModems> simulators_;
  std::vector<MappedPort> ports_;
  Console console_;
  RunEventQueue queue_;
  records::RunLog runLog_ = records::RunLog::inStateFolder();
  RunSettings settings_;
  // Declared after everything the runs use, so the runs end first.
  std::vector<std::unique_ptr<PortRun>> runs_;
  std::vector<RunProgress> progress_;
  std::vector<PlainProgressWriter> plainWriters_;
  std::size_t runsDone_ = 0;
  int interruptsAnswered_ = 0;
  Clock::time_point lastDrawn_{};
};

int FlashCommand::run() {
  // From here on Ctrl-C cancels the runs instead of ending the program outright.
  const platform::InterruptSignal interrupts;
  // Failing here returns before any run, box handler or serial wrapper exists.
  if (const int status = setUp(); status != kExitSuccess) return status;
  printHeadline();

  // The first lambda tells whether any interrupt has been counted. The second maps the window that
  // owns a message box, or the calling worker, to its port label through ownerLabel.
  TerminalBoxes boxes(console_,
                      TerminalBoxes::Setup{
                          options_.answer,
                          kStandardInput,
                          platform::inputIsTerminal(kStandardInput),
                          [] { return platform::InterruptSignal::count() > 0; },
                          [this](platform::WindowHandle owner) { return ownerLabel(owner); },
                      });
  const platform::ScopedMessageBoxHandler boxHandler(boxes.handler());
  std::optional<platform::ScopedSerialApi> tracing;
  if (tracingApi_) tracing.emplace(*tracingApi_);
  records::WireRecorder wire(platform::serialApi());
  const platform::ScopedSerialApi recording(wire);
  // settings_ points at the local wire recorder and at runLog_, so every run must be joined before
  // run() returns; the join loop below ensures this.
  settings_ = RunSettings{options_.retries, program_, platform::LoadString(17), &wire, &runLog_};

  // Every run is constructed before any starts, so progress_ and plainWriters_ are fully sized
  // before a worker can post an event indexed by i.
  for (std::size_t i = 0; i < ports_.size(); ++i) {
    runs_.push_back(std::make_unique<PortRun>(ports_[i], image_, queue_, i, settings_));
    if (options_.fastReplies) runs_.back()->useFastReplies();
    progress_.emplace_back(runs_.back()->payloadLength());
    plainWriters_.emplace_back(ports_[i].label());
  }
  for (auto& run : runs_) run->start();
  superviseRuns();
  // superviseRuns returns only after each run has posted Done, so these joins do not wait on a run
  // that is still working.
  for (auto& run : runs_) run->join();
  return finish();
}

// Each failing step returns its own exit status at once. Whatever was already created stays in
// members and is released with the command.
int FlashCommand::setUp() {
  std::string error;
  auto image = checkedImage(error);
  if (!image) {
    printError(program_, error);
    return kExitBadImage;
  }
  image_ = std::move(*image);

  // User-given COM numbers reach what the ordinary rule says, before the private folder takes over.
  auto resolved = resolvePorts(options_.ports, error);
  if (!resolved) return usageError(program_, error);
  ports_ = std::move(*resolved);

  if (!options_.traceFile.empty()) {
    traceLog_ = TraceLog::open(options_.traceFile, error);
    if (!traceLog_) {
      printError(program_, error);
      return kExitSetupFailed;
    }
    tracingApi_ = std::make_unique<TracingSerialApi>(platform::serialApi(), *traceLog_);
  }

  if (platform::portsFolderInUse()) {
    portsFolder_ = PrivatePortsFolder::create(error);
    if (!portsFolder_) {
      printError(program_, error);
      return kExitSetupFailed;
    }
  }

  // The simulator threads start with interrupts blocked, so Ctrl-C still reaches only the main
  // thread, which counts it in superviseRuns.
  if (options_.simulatedModems > 0) {
    const platform::InterruptsBlockedForNewThreads blocked;
    simulators_ = SimulatedModems::start(
        options_.simulatedModems, options_.simulateFast,
        std::span<const std::uint8_t>(image_.payload(), image_.split.payloadLength), error);
    if (!simulators_) {
      printError(program_, "cannot start the simulated modems: " + error);
      return kExitSetupFailed;
    }
    // Simulated ports go after the user's ports without a COM number; assignComNumbers gives them
    // one below.
    for (const std::string& device : simulators_->devices()) {
      MappedPort port;
      port.device = device;
      port.simulated = true;
      ports_.push_back(std::move(port));
    }
  }

  // Numbering comes after the simulated ports join the list, so every mapped port has its number
  // before it is linked in the private folder.
  if (!assignComNumbers(ports_)) return usageError(program_, "too many ports");
  for (const MappedPort& port : ports_)
    if (portsFolder_ && !portsFolder_->link(port.comNumber, port.device, error)) {
      printError(program_, error);
      return kExitSetupFailed;
    }
  return kExitSuccess;
}

void FlashCommand::printHeadline() {
  // When checkContainerCrc yields nothing, crc stays empty and the headline ends with "CRC ".
  char crc[16] = "";
  if (const auto checked = checkContainerCrc(image_.bytes))
    std::snprintf(crc, sizeof crc, "0x%04X", checked->stored);
  console_.printLine(console_.out(),
                     program_ + " " + platform::LoadString(17) + " (" + platform::LoadString(1) +
                         "), firmware image " + image_.split.headerText + ": " +
                         groupedNumber(image_.split.payloadLength) + " bytes, CRC " + crc);
  for (const MappedPort& port : ports_) {
    std::string origin = port.simulated ? "simulated modem" : "given as " + port.givenAs;
    // substr(4) drops the first four characters of the private open name.
    if (port.label() == port.givenAs) origin += ", opened as private " + port.openName().substr(4);
    console_.printLine(console_.out(), port.label() + "  " + port.device + "  (" + origin + ")");
  }
}

// Each pass waits up to kEventWait for events, then checks for interrupts, then redraws at most
// once per kLiveRedraw. lastDrawn_ starts at the clock's epoch, so the first pass draws at once.
// After the last Done, a final draw shows the end state, and keepLiveBlock leaves it above the
// result lines that finish prints.
void FlashCommand::superviseRuns() {
  while (runsDone_ < runs_.size()) {
    takeEvents(queue_.takeAll(kEventWait));
    answerInterrupts();
    if (console_.live() && Clock::now() - lastDrawn_ >= kLiveRedraw) drawLive();
  }
  if (console_.live()) {
    drawLive();
    console_.keepLiveBlock();
  }
}

// Events are applied in queue order. In plain mode an event's lines print at once, and a finished
// run's result follows immediately. In live mode results wait for finish, so they print below the
// final block.
void FlashCommand::takeEvents(const std::vector<RunEvent>& events) {
  for (const RunEvent& event : events) {
    RunProgress& progress = progress_[event.run];
    progress.apply(event);
    if (!console_.live())
      for (const std::string& line : plainWriters_[event.run].linesFor(event, progress))
        console_.printLine(console_.out(), line);
    // The event's value carries the 1-based number of the try that failed.
    if (event.kind == RunEventKind::AttemptFailed)
      reportAttempt(*runs_[event.run], static_cast<int>(event.value));
    if (event.kind != RunEventKind::Done) continue;
    ++runsDone_;
    const PortRun& run = *runs_[event.run];
    if (traceLog_)
      traceLog_->note(portLabelFromName(run.port().openName()),
                      "result " + std::to_string(run.resultCode()) + ": " + run.resultText());
    if (!console_.live()) reportResult(event.run, Clock::now());
  }
}

// Every try is reported: the failed one's result and diagnosis, before the next try's lines.
void FlashCommand::reportAttempt(const PortRun& run, int attempt) {
  // Numbers outside the recorded tries are ignored. With --retries 2 a run has at most 3 tries, so
  // attemptLine is given 3 as the total.
  const auto attempts = run.attempts();
  if (attempt < 1 || static_cast<std::size_t>(attempt) > attempts.size()) return;
  const records::RunRecord& record = attempts[static_cast<std::size_t>(attempt) - 1];
  const std::string label = run.port().label();
  console_.printLine(console_.out(), attemptLine(label, record, options_.retries + 1));
  for (const std::string& line : diagnosisLines(label, record))
    console_.printLine(console_.out(), line);
  if (traceLog_)
    traceLog_->note(portLabelFromName(run.port().openName()),
                    "try " + std::to_string(attempt) + " result " +
                        std::to_string(record.resultCode) + ", trying again");
}

// The try whose diagnosis ends a run's report: after several tries that all failed, the first
// (its cause is the one to act on: later tries fail on what the first left), else the last.
const records::RunRecord* explainedTry(const std::vector<records::RunRecord>& attempts) {
  // One try gives that try. Tries [fail, ok] give the last, which succeeded. Tries [fail, fail,
  // fail] give the first.
  if (attempts.empty()) return nullptr;
  return attempts.size() > 1 && attempts.back().resultCode != 0 ? &attempts.front()
                                                                : &attempts.back();
}

void FlashCommand::reportResult(std::size_t index, Clock::time_point now) {
  const PortRun& run = *runs_[index];
  const std::string label = run.port().label();
  const auto attempts = run.attempts();
  const records::RunRecord* explained = explainedTry(attempts);
  // A device that went away is said once: by the diagnosis where it tells the hang-up.
  const bool hangUpTold = explained != nullptr && explained->deviceFailed;
  for (const std::string& line : endLines(index, now, hangUpTold))
    console_.printLine(console_.out(), line);
  if (const std::string adapter = run.adapterText(); !adapter.empty())
    console_.printLine(console_.out(), label + ": " + adapter);
  if (explained == nullptr) return;
  // The explained try differs from the last only when several tries all failed. Then the first
  // try's diagnosis is shown and the last try's is not.
  if (explained != &attempts.back()) {
    const records::RunRecord& first = *explained;
    console_.printLine(console_.out(), label + ": after " + std::to_string(attempts.size()) +
                                           " tries; the first failed (" + first.phase +
                                           "): result " + std::to_string(first.resultCode));
    for (const std::string& line : diagnosisLines(label, first))
      console_.printLine(console_.out(), line);
    return;
  }
  if (attempts.size() > 1)
    console_.printLine(console_.out(),
                       label + ": after " + std::to_string(attempts.size()) + " tries");
  for (const std::string& line : diagnosisLines(label, attempts.back()))
    console_.printLine(console_.out(), line);
}

// One line per run, in the order of the ports.
void FlashCommand::drawLive() {
  const auto now = Clock::now();
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < runs_.size(); ++i)
    lines.push_back(liveLine(runs_[i]->port().label(), progress_[i], now));
  console_.drawLive(lines);
  lastDrawn_ = now;
}

// Counts are compared with the count already answered. The first unanswered count cancels every
// run and prints the notice once, and any count of two or more abandons. Two Ctrl-C presses within
// one 100 ms pass therefore go from zero straight to cancelling and then abandoning.
void FlashCommand::answerInterrupts() {
  const int interrupts = platform::InterruptSignal::count();
  if (interrupts == interruptsAnswered_) return;
  if (interruptsAnswered_ == 0) {
    for (auto& run : runs_) run->requestCancel();
    console_.printLine(console_.err(),
                       program_ +
                           ": interrupted: runs still settling stop now, runs already "
                           "past that go on to their end (Ctrl-C again to abandon them)");
  }
  interruptsAnswered_ = interrupts;
  if (interrupts >= 2) abandonRuns();
}

// Ends the process without joining workers or running destructors. std::_Exit does not flush
// stdio, hence the fflush(nullptr) just before it, which flushes every output stream.
void FlashCommand::abandonRuns() {
  console_.printLine(console_.err(), program_ +
                                         ": runs abandoned; a modem may be left partly "
                                         "programmed and needs a new run");
  // Each run still going gets its line in the run log, so the log shows what was given up.
  const auto now = Clock::now();
  for (std::size_t i = 0; i < runs_.size(); ++i)
    if (progress_[i].started() && !progress_[i].done())
      runs_[i]->logAbandoned(progress_[i].step(), progress_[i].bytes(),
                             progress_[i].elapsedSeconds(now));
  // The system closes the ports as the process ends; the private folder goes with it.
  std::error_code ec;
  // With an error_code, a failed removal does not throw; the process exits anyway.
  if (portsFolder_) std::filesystem::remove_all(portsFolder_->path(), ec);
  std::fflush(nullptr);
  std::_Exit(kExitInterrupted);
}

int FlashCommand::finish() {
  const auto now = Clock::now();
  // In live mode results were held back until now, so they print below the kept block, in port
  // order.
  if (console_.live())
    for (std::size_t i = 0; i < runs_.size(); ++i) reportResult(i, now);

  // A run that reported success while its simulated modem did not get the image intact failed.
  std::vector<std::string> verdicts(runs_.size());
  std::vector<bool> spoiled(runs_.size(), false);
  // The counter pairs the modem verdicts, in order, with the runs marked simulated, taken in run
  // order. Simulated runs beyond the last verdict get none.
  if (simulators_) {
    const auto modemVerdicts = simulators_->verdicts();
    std::size_t next = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
      const MappedPort& port = runs_[i]->port();
      if (!port.simulated || next >= modemVerdicts.size()) continue;
      const auto& verdict = modemVerdicts[next++];
      console_.printLine(console_.out(), port.label() + ": simulated modem: " + verdict.text);
      verdicts[i] = verdict.text;
      spoiled[i] = !verdict.intact;
    }
  }

  std::vector<std::pair<std::string, std::int32_t>> failed;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    const PortRun& run = *runs_[i];
    // A run fails on a non-zero result code or on a spoiled simulated image, so an entry in the
    // failure list may carry code 0.
    if (run.resultCode() != 0 || spoiled[i])
      failed.emplace_back(run.port().label(), run.resultCode());
    // Each run's JSON object describes its last try, with the number of tries. A run with no
    // recorded try prints no object.
    if (options_.json) {
      const auto attempts = run.attempts();
      if (!attempts.empty())
        std::printf(
            "%s\n",
            jsonResult(attempts.back(), static_cast<int>(attempts.size()), verdicts[i]).c_str());
    }
  }
  std::fflush(stdout);

  // The log never fails a run: its trouble is told once, as a warning.
  for (const auto& run : runs_)
    if (const std::string error = run->logError(); !error.empty()) {
      console_.printLine(console_.err(),
                         program_ + ": warning: the run log was not written: " + error);
      break;
    }

  // Any answered interrupt turns a failure into status 130, even for a run that failed on its own.
  // With no failures, success is returned whatever the interrupts.
  const bool interrupted = interruptsAnswered_ > 0;
  const std::string total = std::to_string(runs_.size());
  if (failed.empty()) {
    console_.printLine(console_.out(), runs_.size() == 1 ? "The run succeeded."
                                                         : "All " + total + " runs succeeded.");
    return kExitSuccess;
  }
  console_.printLine(console_.out(), failureSummary(failed, runs_.size(), interrupted));
  return interrupted ? kExitInterrupted : kExitRunFailed;
}

std::vector<std::string> FlashCommand::endLines(std::size_t index, Clock::time_point now,
                                                bool hangUpTold) const {
  const PortRun& run = *runs_[index];
  // A simulated modem of --simulate-fast has no wire speed to compare with.
  const bool fullSpeedWire = run.port().simulated && options_.simulateFast;
  auto lines = resultLines(run.port().label(), run.resultCode(), run.resultText(), progress_[index],
                           now, fullSpeedWire ? kFullSpeedWire : run.wireRate());
  // What the result code cannot tell: who holds a refused port, a device that went away.
  const bool toldElsewhere =
      hangUpTold && run.trouble().kind == platform::PortTroubleKind::Disappeared;
  if (const std::string trouble = run.troubleText(); !trouble.empty() && !toldElsewhere)
    lines.push_back(run.port().label() + ": " + trouble);
  return lines;
}

// With an owner window, this finds the run whose dialog window it is. Without one, it finds the
// run whose worker thread is the caller. If no run matches, the label is empty.
std::string FlashCommand::ownerLabel(platform::WindowHandle owner) const {
  for (const auto& run : runs_)
    if (owner != nullptr ? run->dialogWindow() == owner : run->isWorkerThread())
      return run->port().label();
  return {};
}

}  // namespace

// Help comes before version, version before listing, and listing before history. Flashing starts
// only when none of these is asked.
int runCommandLine(const std::string& program, std::span<const std::string> arguments) {
  ParsedArguments parsed = parseArguments(arguments);
  if (!parsed.options) return usageError(program, parsed.error);
  CliOptions& options = *parsed.options;
  if (options.showHelp) {
    std::fputs(usageText(program).c_str(), stdout);
    return kExitSuccess;
  }
  if (options.showVersion) {
    // The tool's version, and the modem name of the embedded image from the string table.
    std::printf("%s %s (%s)\n", program.c_str(), kToolVersion, platform::LoadString(1).c_str());
    return kExitSuccess;
  }
  if (options.listPorts) return listPorts(options);
  if (options.historyRuns > 0) return showHistory(options.historyRuns);
  return FlashCommand(program, std::move(options)).run();
}

int cliMain(int argc, char** argv) {
  // A reader of the output that goes away (a closed pipe) must not kill runs in progress.
  platform::ignoreBrokenPipe();
  const std::string program =
      argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "r7kflash-cli";
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return runCommandLine(program, arguments);
}

}  // namespace r7k::cli
