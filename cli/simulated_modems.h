#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace r7k::cli {

// The built-in simulated modems of --simulate: each one answers on its own private
// pseudo-terminal like an R7K modem on a cable, and checks the image it receives.
// Why this build has no simulated modems (they need Linux pseudo-terminals), or null when it has.
const char* simulatedModemsUnavailable();

class SimulatedModems {
 public:
  // Starts `count` modems that expect to receive `payload`; `fast` lets the simulated wire run at
  // full speed instead of the real bit rate. Nothing when a modem cannot start; `error` says why.
  static std::unique_ptr<SimulatedModems> start(int count, bool fast,
                                                std::span<const std::uint8_t> payload,
                                                std::string& error);
  virtual ~SimulatedModems() = default;

  // The device each modem answers on, in order.
  virtual std::vector<std::string> devices() const = 0;

  struct Verdict {
    bool intact = false;  // the modem received exactly the payload
    std::string text;     // one line for the user
  };
  // After the runs: what each modem made of what it received.
  virtual std::vector<Verdict> verdicts() = 0;
};

}  // namespace r7k::cli
