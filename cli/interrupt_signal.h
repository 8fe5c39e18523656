#pragma once
#include <csignal>

namespace r7k::cli {

// Counts Ctrl-C (SIGINT) and SIGTERM while it exists; the previous handlers come back at its end.
// The handler only counts: the program's main loop looks at the count and does the work.
class InterruptSignal {
 public:
  InterruptSignal();
  ~InterruptSignal();
  InterruptSignal(const InterruptSignal&) = delete;
  InterruptSignal& operator=(const InterruptSignal&) = delete;

  // How many interrupts arrived since the program began.
  static int count();

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
};

// Threads started while this exists do not take Ctrl-C: it reaches the main thread only, so a
// worker's waits and reads on the port are never cut short by it.
class InterruptsBlockedForNewThreads {
 public:
  InterruptsBlockedForNewThreads();
  ~InterruptsBlockedForNewThreads();
  InterruptsBlockedForNewThreads(const InterruptsBlockedForNewThreads&) = delete;
  InterruptsBlockedForNewThreads& operator=(const InterruptsBlockedForNewThreads&) = delete;

 private:
  sigset_t previous_{};
};

}  // namespace r7k::cli
