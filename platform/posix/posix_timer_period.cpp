#include "platform/timer_period.h"

namespace r7k::platform {

// Sleeps and poll time-outs already wake within the millisecond.
FineTimerPeriod::FineTimerPeriod() = default;
FineTimerPeriod::~FineTimerPeriod() = default;

}  // namespace r7k::platform
