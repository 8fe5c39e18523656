#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/simulator_options.h"
#include "sim/simulator_report.h"

namespace r7k::sim {

// Thrown by the constructor and publishAsCom when the operating system refuses.
class SimulatorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One simulated R7K modem on a pseudo-terminal. The tool opens the slave side like a serial device;
// the simulator plays the modem's firmware and loader on the master side on its own thread.
//
//   ModemSimulator modem(options);      // opens the pty
//   modem.publishAsCom(3);              // optional: COM3 in the ports folder
//   modem.start();
//   ... run the tool on modem.slavePath() or COM3 ...
//   modem.waitUntilDone(30000);
//   SimulatorReport r = modem.report();
//
// A run lasts from the tool opening the port to the tool closing it (or the modem hanging up). The
// simulator serves `options.runs` runs (0: until stop()), each starting afresh in the firmware (a
// modem power-cycled between runs) unless `keepLoaderBetweenRuns` keeps a loader running for the
// next run, then it is done. Several simulators may run in one process.
class ModemSimulator {
 public:
  explicit ModemSimulator(SimulatorOptions options = {});
  ~ModemSimulator();  // stops the thread, closes the master, removes the published entry
  ModemSimulator(const ModemSimulator&) = delete;
  ModemSimulator& operator=(const ModemSimulator&) = delete;

  // The slave device the tool opens, e.g. "/dev/pts/4".
  const std::string& slavePath() const;

  // Publishes the slave as "COMn" (a symlink) in platform::portsFolder(), creating the folder
  // (mode 0700); refuses a folder that may not be trusted (see platform/port_names.h).
  // An existing symlink of that name is replaced; any other file there is an error.
  void publishAsCom(int comNumber);
  // The published entry's path, or empty.
  std::string publishedEntry() const;

  void start();
  // True once the simulator is done: its runs are served, it hung up, or it was stopped.
  bool waitUntilDone(int timeoutMs);
  // True once at least `count` runs have ended.
  bool waitForRuns(int count, int timeoutMs);
  // Ends the thread (a run in progress ends with reason "stopped"); idempotent.
  void stop();
  bool done() const;

  // Thread-safe copies: the run in progress or, between runs, the last one that ended.
  SimulatorReport report() const;
  // Every run that has ended, in order.
  std::vector<SimulatorReport> finishedRuns() const;
  std::string reportJson() const;
  std::string reportText() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace r7k::sim
