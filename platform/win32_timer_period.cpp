#include "platform/timer_period.h"

// <timeapi.h> needs the types of <windows.h> before it.
#include <windows.h>
// (kept apart: it must follow <windows.h>)
#include <timeapi.h>

namespace r7k::platform {

namespace {
constexpr UINT kPeriodMs = 1;
}  // namespace

FineTimerPeriod::FineTimerPeriod() : granted_(::timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR) {}

FineTimerPeriod::~FineTimerPeriod() {
  if (granted_) ::timeEndPeriod(kPeriodMs);
}

}  // namespace r7k::platform
