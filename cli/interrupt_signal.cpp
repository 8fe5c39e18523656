/*
 * Installs handlers for SIGINT and SIGTERM that only bump a lock-free atomic counter, and puts the
 * earlier handlers back on destruction. A separate guard adds both signals to the calling thread's
 * mask, so threads started meanwhile inherit the block, and restores the old mask when it ends.
 */
#include "cli/interrupt_signal.h"

#include <pthread.h>

#include <atomic>

namespace r7k::cli {
namespace {

// The one flag the signal handler touches.
std::atomic<int> interruptCount{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler needs a lock-free counter");

// Relaxed ordering is enough because the count is only read as a number; no other data is
// published with it.
extern "C" void countInterrupt(int) { interruptCount.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

InterruptSignal::InterruptSignal() {
  struct sigaction action {};
  action.sa_handler = countInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls cut short by the signal resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previousInt_);
  ::sigaction(SIGTERM, &action, &previousTerm_);
}

InterruptSignal::~InterruptSignal() {
  ::sigaction(SIGINT, &previousInt_, nullptr);
  ::sigaction(SIGTERM, &previousTerm_, nullptr);
}

InterruptsBlockedForNewThreads::InterruptsBlockedForNewThreads() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
}

InterruptsBlockedForNewThreads::~InterruptsBlockedForNewThreads() {
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

// The count never resets, so callers compare it with the count they have already handled.
int InterruptSignal::count() { return interruptCount.load(std::memory_order_relaxed); }

}  // namespace r7k::cli
