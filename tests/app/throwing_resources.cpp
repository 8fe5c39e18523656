// The resource table of a program whose start-up fails: reading the string table throws, as a
// damaged table would inside the system's resource calls. R7K_THROW_UNKNOWN=1 throws something
// that is not a standard exception.
#include <cstdlib>
#include <stdexcept>

#include "platform/resources.h"

namespace r7k::platform {

std::optional<std::span<const std::uint8_t>> FindResource(const std::string&) {
  return std::nullopt;
}

std::string LoadString(int) {
  if (const char* unknown = std::getenv("R7K_THROW_UNKNOWN"); unknown && *unknown == '1') throw 17;
  throw std::runtime_error("The string table is damaged.");
}

}  // namespace r7k::platform
