/*
 * Reads the driver's line-error totals with TIOCGICOUNT and turns the difference between two
 * readings into ClearCommError's CE_* flags, one flag for each total that moved.
 */
#include "platform/posix/posix_line_errors.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

#include "platform/posix/posix_io.h"
#include "platform/serial_api.h"

namespace r7k::platform::posix {

std::optional<LineErrorCounts> readLineErrorCounts(int fd) {
  serial_icounter_struct counts{};
  // Any ioctl failure, such as a driver without counters, gives nothing.
  if (retryEintr([&] { return ::ioctl(fd, TIOCGICOUNT, &counts); }) != 0) return std::nullopt;
  return LineErrorCounts{
      static_cast<std::uint32_t>(counts.frame), static_cast<std::uint32_t>(counts.overrun),
      static_cast<std::uint32_t>(counts.parity), static_cast<std::uint32_t>(counts.buf_overrun)};
}

std::uint32_t commErrorsBetween(const LineErrorCounts& before, const LineErrorCounts& now) {
  std::uint32_t errors = 0;
  // Example: frame 3 then 5 sets CE_FRAME; a total that wrapped from 0xFFFFFFFF to 1 also differs.
  if (now.frame - before.frame != 0) errors |= CE_FRAME;
  if (now.overrun - before.overrun != 0) errors |= CE_OVERRUN;
  if (now.parity - before.parity != 0) errors |= CE_RXPARITY;
  if (now.bufferOverrun - before.bufferOverrun != 0) errors |= CE_RXOVER;
  return errors;
}

}  // namespace r7k::platform::posix
