/*
 * Runs one modem simulator for each port of --simulate and turns each simulator's report into a
 * one-line verdict. start builds every simulator from the same options and starts each at once.
 * devices gives the paths that the runs must open, and verdicts, called after the runs, waits for
 * each modem in turn and reads its report.
 */
#include "cli/simulated_modems.h"

#include "cli/progress_text.h"
#include "sim/modem_simulator.h"

namespace r7k::cli {
namespace {

// How long a modem may take to notice that its run's port was closed.
constexpr int kRunEndWaitMs = 5000;

std::string verdictText(const sim::SimulatorReport& report) {
  if (!report.ended) return "no complete run reached it";
  std::string text;
  if (report.imageMatches) {
    text = "image received intact (" + groupedNumber(report.programmed.size()) + " bytes)";
  } else if (report.programmed.empty()) {
    text = "nothing programmed";
  } else if (report.firstMismatch == static_cast<long long>(report.programmed.size())) {
    text = "image incomplete: " + groupedNumber(report.programmed.size()) + " of " +
           groupedNumber(report.expectedSize) + " bytes programmed";
  } else {
    text = "image NOT intact: programmed bytes differ from byte " +
           groupedNumber(static_cast<std::uint64_t>(report.firstMismatch));
  }
  // Protocol violations appear only in the text; they do not change the intact flag set in
  // verdicts.
  if (!report.violations.empty())
    text += "; " + std::to_string(report.violations.size()) +
            " protocol violation(s), the first: " + report.violations.front().text;
  return text;
}

class SimulatorSet : public SimulatedModems {
 public:
  std::vector<std::string> devices() const override {
    std::vector<std::string> paths;
    for (const auto& modem : modems_) paths.push_back(modem->slavePath());
    return paths;
  }

  std::vector<Verdict> verdicts() override {
    std::vector<Verdict> out;
    for (const auto& modem : modems_) {
      // Modems are waited for one after another, so with several modems still busy this can take
      // up to five seconds for each.
      modem->waitUntilDone(kRunEndWaitMs);
      const sim::SimulatorReport report = modem->report();
      out.push_back({report.ended && report.imageMatches, verdictText(report)});
    }
    return out;
  }

  std::vector<std::unique_ptr<sim::ModemSimulator>> modems_;
};

}  // namespace

std::unique_ptr<SimulatedModems> SimulatedModems::start(int count, bool fast,
                                                        std::span<const std::uint8_t> payload,
                                                        std::string& error) {
  sim::SimulatorOptions options;
  options.fast = fast;
  // Each simulator expects exactly one run.
  options.runs = 1;
  options.expectedPayload = std::vector<std::uint8_t>(payload.begin(), payload.end());
  auto set = std::make_unique<SimulatorSet>();
  try {
    for (int i = 0; i < count; ++i) {
      set->modems_.push_back(std::make_unique<sim::ModemSimulator>(options));
      set->modems_.back()->start();
    }
  } catch (const sim::SimulatorError& failure) {
    error = failure.what();
    return nullptr;
  }
  return set;
}

}  // namespace r7k::cli
