#pragma once
// The line errors a Linux serial driver counts (TIOCGICOUNT), told as the error flags of
// ClearCommError. Part of the Linux serial backend; no other layer includes this.
#include <cstdint>
#include <optional>

namespace r7k::platform::posix {

// The driver's running totals of line errors since the device was set up.
struct LineErrorCounts {
  std::uint32_t frame = 0;          // a byte without its stop bit
  std::uint32_t overrun = 0;        // the UART's receive register overwritten
  std::uint32_t parity = 0;         // a parity bit that did not fit
  std::uint32_t bufferOverrun = 0;  // the driver's input queue full, bytes lost
  bool operator==(const LineErrorCounts&) const = default;
};

// The driver's totals for the device; nothing when it keeps none (pseudo-terminals and many
// USB adapters answer the query with an error).
std::optional<LineErrorCounts> readLineErrorCounts(int fd);

// The CE_* flags of the errors counted between `before` and `now`. The totals only grow, so a
// change is a new error; unsigned subtraction also covers a total that wrapped.
std::uint32_t commErrorsBetween(const LineErrorCounts& before, const LineErrorCounts& now);

}  // namespace r7k::platform::posix
