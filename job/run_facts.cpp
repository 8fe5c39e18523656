/*
 * Names a run's phase and its line pacing in the words the front ends show.
 */
#include "job/run_facts.h"

namespace r7k {

const char* phaseName(RunPhase phase) {
  switch (phase) {
    case RunPhase::NotStarted:
      return "not started";
    case RunPhase::OpeningPort:
      return "opening port";
    case RunPhase::Settling:
      return "settling";
    case RunPhase::Identifying:
      return "identifying";
    case RunPhase::Syncing:
      return "syncing";
    case RunPhase::SelectingErase:
      return "selecting erasure";
    case RunPhase::Erasing:
      return "erasing";
    case RunPhase::EndingErase:
      return "ending erasure";
    case RunPhase::SelectingProgram:
      return "selecting programming";
    case RunPhase::Programming:
      return "programming";
    case RunPhase::Finished:
      return "finished";
  }
  // Reached only for a value outside the enumerators, since every case above returns.
  return "unknown";
}

const char* pacingName(LinePacing pacing) {
  switch (pacing) {
    case LinePacing::Unknown:
      return "unknown";
    case LinePacing::Paced:
      return "paced";
    case LinePacing::Unpaced:
      return "unpaced";
  }
  // As above: only a value that no enumerator names gets here, and it reads the same as Unknown.
  return "unknown";
}

}  // namespace r7k
