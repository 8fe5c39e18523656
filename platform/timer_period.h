#pragma once

namespace r7k::platform {

// Asks for a 1 ms timer period while it exists, so that the protocol's 1, 5 and 10 ms waits are
// not rounded up to the system's default tick (15.6 ms on Windows), also while the program's
// windows are minimised or covered, where the system has a way to ask for that. Linux timers need
// no asking.
class FineTimerPeriod {
 public:
  FineTimerPeriod();
  ~FineTimerPeriod();
  FineTimerPeriod(const FineTimerPeriod&) = delete;
  FineTimerPeriod& operator=(const FineTimerPeriod&) = delete;

 private:
  bool granted_ = false;
};

}  // namespace r7k::platform
