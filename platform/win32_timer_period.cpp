#include <timeapi.h>
#include <windows.h>

#include "platform/timer_period.h"

namespace r7k::platform {

namespace {
constexpr UINT kPeriodMs = 1;
}  // namespace

FineTimerPeriod::FineTimerPeriod() : granted_(::timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR) {}

FineTimerPeriod::~FineTimerPeriod() {
  if (granted_) ::timeEndPeriod(kPeriodMs);
}

}  // namespace r7k::platform
