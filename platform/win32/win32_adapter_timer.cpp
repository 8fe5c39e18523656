#include "platform/adapter_timer.h"

namespace r7k::platform {

// The FTDI driver keeps its timer among the device's registry parameters, in a place that depends
// on the adapter's serial number; the advice names the Device Manager setting instead.
std::optional<int> adapterLatencyTimerMs(const std::string&) { return std::nullopt; }

}  // namespace r7k::platform
