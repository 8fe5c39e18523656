#pragma once
#include <memory>

namespace r7k::platform {

// Counts Ctrl-C (and, on Linux, SIGTERM; on Windows a console's Ctrl-Break and close too) while it
// exists; the previous handling comes back at its end. The handler only counts: the program's main
// loop looks at the count and does the work.
class InterruptSignal {
 public:
  InterruptSignal();
  ~InterruptSignal();
  InterruptSignal(const InterruptSignal&) = delete;
  InterruptSignal& operator=(const InterruptSignal&) = delete;

  // How many interrupts arrived since the program began.
  static int count();

 private:
  struct Previous;  // the handling this one replaced
  std::unique_ptr<Previous> previous_;
};

// Threads started while this exists do not take Ctrl-C: it reaches the main thread only, so a
// worker's waits and reads on the port are never cut short by it. (Windows delivers Ctrl-C on a
// thread of its own and cuts no wait short, so there it has nothing to do.)
class InterruptsBlockedForNewThreads {
 public:
  InterruptsBlockedForNewThreads();
  ~InterruptsBlockedForNewThreads();
  InterruptsBlockedForNewThreads(const InterruptsBlockedForNewThreads&) = delete;
  InterruptsBlockedForNewThreads& operator=(const InterruptsBlockedForNewThreads&) = delete;

 private:
  struct Previous;  // the signal mask this one replaced
  std::unique_ptr<Previous> previous_;
};

}  // namespace r7k::platform
