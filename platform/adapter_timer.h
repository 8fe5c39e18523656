#pragma once
#include <optional>
#include <string>

namespace r7k::platform {

// The latency timer of the USB serial adapter behind `device`, in ms, where the system shows it
// (Linux: the latency_timer attribute that ftdi_sio gives its ttys in sysfs); nothing where it
// does not (other drivers, pseudo-terminals, Windows).
std::optional<int> adapterLatencyTimerMs(const std::string& device);

}  // namespace r7k::platform
