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
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/port_names.h"
#include "sim/modem_simulator.h"
#include "sim/simulator_command_line.h"
#include "version/version.h"

namespace {

using r7k::sim::ModemSimulator;
using r7k::sim::SimulatorAction;
using r7k::sim::SimulatorReport;

// One simulator with its COM number (0 when it is not published) and how many of its finished runs
// have been printed, so that the polling loop and the final pass print each run exactly once.
struct Modem {
  std::unique_ptr<ModemSimulator> sim;
  int com = 0;
  std::size_t printed = 0;  // runs already printed
};

// Each modem's entry lists its finished runs, plus the current run when it has started (run above
// 0) and has not ended, so a run still open when the report is written appears too.
std::string jsonReports(const std::vector<Modem>& modems) {
  r7k::records::Json list = r7k::records::Json::array();
  for (const Modem& modem : modems) {
    r7k::records::Json runs = r7k::records::Json::array();
    auto finished = modem.sim->finishedRuns();
    const auto current = modem.sim->report();
    if (!current.ended && current.run > 0) finished.push_back(current);  // interrupted mid-run
    for (const auto& run : finished) runs.push_back(r7k::sim::toJsonValue(run));
    list.push_back({{"slave", r7k::records::byteString(modem.sim->slavePath())},
                    {"com", modem.com},
                    {"runs", std::move(runs)}});
  }
  return r7k::records::jsonText({{"modems", std::move(list)}});
}

// A run with no expected payload is judged by its violations alone; with one, the programmed bytes
// must also match it.
bool runIsClean(const SimulatorReport& r) {
  return r.violations.empty() && (!r.expectedKnown || r.imageMatches);
}

}  // namespace

int main(int argc, char** argv) {
  const auto commandLine = r7k::sim::parseSimulatorCommandLine({argv + 1, argv + argc});
  switch (commandLine.action) {
    case SimulatorAction::ShowHelp:
      std::cout << r7k::sim::kSimulatorHelp;
      return 0;
    case SimulatorAction::ShowVersion:
      std::cout << "r7k-modem-sim " << r7k::kToolVersion << "\n";
      return 0;
    case SimulatorAction::Fail:
      std::cerr << "r7k-modem-sim: " << commandLine.error << "\n";
      if (commandLine.exitStatus == 2) std::cerr << "Try 'r7k-modem-sim --help'.\n";
      return commandLine.exitStatus;
    case SimulatorAction::Run:
      break;
  }
  // A copy, so that the expected payload can be filled in without touching the parsed command
  // line.
  r7k::sim::SimulatorSettings settings = commandLine.settings;
  if (settings.expectDefault)
    settings.options.expectedPayload = r7k::sim::embeddedPayload();  // announced below if missing

  // Signals are taken by sigtimedwait below; the simulator threads inherit the blocked mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::vector<Modem> modems;
  try {
    // With no COM numbers given, a single unpublished modem is made, so the loops below always
    // have at least one.
    if (settings.comNumbers.empty()) settings.comNumbers.push_back(0);
    for (const int com : settings.comNumbers) {
      // A constructor or publish that throws ends the program with status 1; the modems already
      // built are destroyed on return, which removes the COM entries they published.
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
  // The flush lets a script waiting on this output read the port names before any run begins.
  std::cout.flush();

  // A timeout of 0 sets no limit; the deadline is only checked when timeoutSec is above 0.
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
    // Waits at most 100 ms for one of the blocked signals, so new runs are printed and completion
    // is checked about ten times a second; a timeout returns -1 and the loop goes on.
    const timespec tick{0, 100'000'000};
    const int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig > 0) {
      interrupted = true;
      break;
    }
  }
  // stop() joins each thread, so a run it ends as "stopped" is in finishedRuns before the last
  // pass below.
  for (auto& m : modems) m.sim->stop();
  bool clean = true;
  for (auto& m : modems) {
    const auto runs = m.sim->finishedRuns();
    for (; m.printed < runs.size(); ++m.printed)
      if (!settings.quiet) std::cout << r7k::sim::toText(runs[m.printed]);
    for (const auto& r : runs) clean &= runIsClean(r);
    // A modem that finished no run makes the whole result unclean.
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
  // Only strict mode turns an unclean run into status 3; a timeout or a signal alone still exits
  // with 0.
  return settings.strict && !clean ? 3 : 0;
}
