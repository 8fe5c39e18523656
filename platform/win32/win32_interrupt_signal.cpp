#include <atomic>

#include "platform/interrupt_signal.h"

// Last: <windows.h> defines many short names as macros.
#include <windows.h>

namespace r7k::platform {
namespace {

std::atomic<int> interruptCount{0};

// Runs on a thread the system starts for the event. Ctrl-C and Ctrl-Break are counted and taken;
// a closing console window is counted too, but then the system ends the program anyway.
BOOL WINAPI countInterrupt(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      interruptCount.fetch_add(1, std::memory_order_relaxed);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      interruptCount.fetch_add(1, std::memory_order_relaxed);
      return FALSE;
    default:
      return FALSE;
  }
}

}  // namespace

struct InterruptSignal::Previous {};

InterruptSignal::InterruptSignal() : previous_(std::make_unique<Previous>()) {
  ::SetConsoleCtrlHandler(countInterrupt, TRUE);
}

InterruptSignal::~InterruptSignal() { ::SetConsoleCtrlHandler(countInterrupt, FALSE); }

int InterruptSignal::count() { return interruptCount.load(std::memory_order_relaxed); }

struct InterruptsBlockedForNewThreads::Previous {};

InterruptsBlockedForNewThreads::InterruptsBlockedForNewThreads() = default;
InterruptsBlockedForNewThreads::~InterruptsBlockedForNewThreads() = default;

}  // namespace r7k::platform
