/*
 * Maps the init bar's step number to a label for the plain progress lines and to the phase
 * recorded for the run.
 */
#include "cli/run_stages.h"

namespace r7k::cli {
namespace {

constexpr int kFirstBlockStep = 5;  // step 5 + n: flash block n erased
constexpr int kLastBlockStep = 20;

}  // namespace

std::string stageName(int step) {
  switch (step) {
    case 1:
      return "port open at 9600 bit/s, modem settling";
    case 2:
      return "identifying the modem";
    case 3:
      return "syncing with the loader";
    case 4:
      return "loader synced, erasing";
    case 21:
      return "erasure done";
    case 22:
      return "programming";
    default:
      break;
  }
  // Steps 5 to 20 name flash blocks 0 to 15; any other step without a name, such as 0 or one above
  // 22, falls back to "step N".
  if (step >= kFirstBlockStep && step <= kLastBlockStep)
    return "block " + std::to_string(step - kFirstBlockStep) + " erased";
  return "step " + std::to_string(step);
}

RunPhase phaseAtStep(int step) {
  if (step <= 0) return RunPhase::OpeningPort;
  if (step == 1) return RunPhase::Settling;
  if (step == 2) return RunPhase::Identifying;
  if (step == 3) return RunPhase::Syncing;
  // Step 4, when the loader has synced, already counts as erasing.
  if (step <= kLastBlockStep) return RunPhase::Erasing;
  if (step == kLastBlockStep + 1) return RunPhase::SelectingProgram;
  return RunPhase::Programming;
}

}  // namespace r7k::cli
