/*
 * Counts SIGINT and SIGTERM in a lock-free atomic instead of letting them end the process.
 * InterruptSignal installs the counting handler and puts the previous handlers back when
 * destroyed. InterruptsBlockedForNewThreads blocks both signals in the calling thread's mask for
 * its lifetime, so threads started meanwhile inherit the block and the signals go to a thread that
 * leaves them unblocked.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>

#include "platform/interrupt_signal.h"

namespace r7k::platform {
namespace {

// The one flag the signal handler touches.
std::atomic<int> interruptCount{0};
// Only lock-free atomics may be touched from a signal handler.
static_assert(std::atomic<int>::is_always_lock_free,
              "the signal handler needs a lock-free counter");

extern "C" void countInterrupt(int) { interruptCount.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

struct InterruptSignal::Previous {
  struct sigaction interrupt {};
  struct sigaction terminate {};
};

InterruptSignal::InterruptSignal() : previous_(std::make_unique<Previous>()) {
  struct sigaction action {};
  action.sa_handler = countInterrupt;
  sigemptyset(&action.sa_mask);
  // With SA_RESTART, system calls that the kernel can restart resume after the handler instead of
  // failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &previous_->interrupt);
  ::sigaction(SIGTERM, &action, &previous_->terminate);
}

InterruptSignal::~InterruptSignal() {
  ::sigaction(SIGINT, &previous_->interrupt, nullptr);
  ::sigaction(SIGTERM, &previous_->terminate, nullptr);
}

int InterruptSignal::count() { return interruptCount.load(std::memory_order_relaxed); }

struct InterruptsBlockedForNewThreads::Previous {
  sigset_t mask{};
};

InterruptsBlockedForNewThreads::InterruptsBlockedForNewThreads()
    : previous_(std::make_unique<Previous>()) {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_->mask);
}

InterruptsBlockedForNewThreads::~InterruptsBlockedForNewThreads() {
  ::pthread_sigmask(SIG_SETMASK, &previous_->mask, nullptr);
}

}  // namespace r7k::platform
